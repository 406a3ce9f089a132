// Entry point of the rule function. Replaced when the runtime lands.
int main() { return 0; }
