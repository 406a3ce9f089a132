/* ping_responder: the least a function process can do to answer the host's
 * first Ping, as the baseline of the start-up figure in scripts/bench.
 *
 * Listens on 127.0.0.1 at the port in _LAMBDA_SERVER_PORT; on each
 * connection, reads as many bytes as the first Ping request has and writes
 * the reply the real function gave to it, again for every further request of
 * that size. The bytes come from ping_bytes.h, which scripts/bench writes
 * from a capture of a real exchange (runtime_probe capture-ping): kPingRequest
 * and kPingReply. Built static, at the project's optimisation level
 * (RULE_OPTIMISATION in CMakeLists.txt), by scripts/bench. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ping_bytes.h"

static int ReadRequest(int fd) {
  char buffer[sizeof kPingRequest];
  size_t have = 0;
  while (have < sizeof buffer) {
    ssize_t n = read(fd, buffer + have, sizeof buffer - have);
    if (n <= 0) return 0;
    have += (size_t)n;
  }
  return 1;
}

int main(void) {
  const char* port = getenv("_LAMBDA_SERVER_PORT");
  if (port == NULL) return 2;
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in address = {0};
  address.sin_family = AF_INET;
  address.sin_port = htons((unsigned short)atoi(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, (struct sockaddr*)&address, sizeof address) != 0) return 1;
  if (listen(listener, 16) != 0) return 1;
  for (;;) {
    int fd = accept(listener, NULL, NULL);
    if (fd < 0) continue;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    while (ReadRequest(fd)) {
      if (write(fd, kPingReply, sizeof kPingReply) != (ssize_t)sizeof kPingReply) break;
    }
    close(fd);
  }
}
