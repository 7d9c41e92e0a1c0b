/* The round trip of a link: one side echoes UDP datagrams, the other sends
 * COUNT of them one at a time (SIZE bytes) and prints each round trip in
 * microseconds, one a line. Both poll their sockets without sleeping, as
 * lanferry's sides do while chunks move, so the figures hold no wake-ups:
 * they are the link's own. Every wait for a datagram gives up after a
 * second, and the echo side stops after COUNT datagrams.
 *
 * usage: udprtt echo ADDR PORT COUNT
 *        udprtt ping ADDR PORT COUNT SIZE
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* One datagram, polled for at most a second; its length or -1. */
static ssize_t pollrecv(int s, char *buf, size_t len, struct sockaddr_in *from, socklen_t *fl) {
  double give_up = now() + 1.0;
  do {
    ssize_t n = recvfrom(s, buf, len, MSG_DONTWAIT, (struct sockaddr *)from, fl);
    if (n >= 0) return n;
  } while (now() < give_up);
  return -1;
}

int main(int argc, char **argv) {
  int echo = argc == 5 && strcmp(argv[1], "echo") == 0;
  int ping = argc == 6 && strcmp(argv[1], "ping") == 0;
  if (!echo && !ping) {
    fprintf(stderr, "usage: udprtt echo ADDR PORT COUNT | udprtt ping ADDR PORT COUNT SIZE\n");
    return 2;
  }
  int count = atoi(argv[4]);
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons((unsigned short)atoi(argv[3]));
  if (inet_pton(AF_INET, argv[2], &sa.sin_addr) != 1) {
    fprintf(stderr, "udprtt: bad address %s\n", argv[2]);
    return 2;
  }
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  char buf[2048];
  if (echo) {
    if (bind(s, (struct sockaddr *)&sa, sizeof sa) < 0) {
      perror("udprtt: bind");
      return 1;
    }
    printf("ready\n");
    fflush(stdout);
    for (int i = 0; i < count; i++) {
      struct sockaddr_in from;
      socklen_t fl = sizeof from;
      ssize_t n = pollrecv(s, buf, sizeof buf, &from, &fl);
      if (n < 0) return 1;
      sendto(s, buf, (size_t)n, 0, (struct sockaddr *)&from, fl);
    }
    return 0;
  }
  size_t size = (size_t)atoi(argv[5]);
  if (size > sizeof buf) size = sizeof buf;
  memset(buf, 'x', size);
  if (connect(s, (struct sockaddr *)&sa, sizeof sa) < 0) {
    perror("udprtt: connect");
    return 1;
  }
  int lost = 0;
  for (int i = 0; i < count; i++) {
    double t0 = now();
    send(s, buf, size, 0);
    char in[2048];
    struct sockaddr_in from;
    socklen_t fl = sizeof from;
    if (pollrecv(s, in, sizeof in, &from, &fl) < 0) {
      lost++;
      continue;
    }
    printf("%.1f\n", (now() - t0) * 1e6);
  }
  return lost == count;
}
