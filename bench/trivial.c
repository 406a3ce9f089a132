/* trivial: a static program that does nothing; scripts/bench times its start
 * (spawn to exit) as the start-up cost added to the reference's in-process
 * time. */
int main(void) { return 0; }
