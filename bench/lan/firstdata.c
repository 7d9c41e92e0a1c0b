/* Watches one interface and prints the moment the data of a transfer starts,
 * as seconds on CLOCK_MONOTONIC (the clock of Python's time.monotonic()):
 * the first TCP connection request (SYN without ACK) seen in either
 * direction, or the first IPv4 frame the host sends after it has received a
 * frame carrying the receiving side's "IPXSTRREADY", whichever comes first.
 * For lanferry that is its sending side's first chunk or its first step
 * towards a TCP stream; for a plain TCP copy it is the connect.
 *
 * It only listens (a packet socket, never written to), prints "ready" once
 * it is bound, and gives up after LIMIT seconds with status 1.
 *
 * usage: firstdata IFACE LIMIT_S
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static const char READY[] = "IPXSTRREADY";

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: firstdata IFACE LIMIT_S\n");
    return 2;
  }
  int s = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
  if (s < 0) {
    perror("packet socket");
    return 1;
  }
  struct sockaddr_ll sll;
  memset(&sll, 0, sizeof sll);
  sll.sll_family = AF_PACKET;
  sll.sll_protocol = htons(ETH_P_ALL);
  sll.sll_ifindex = (int)if_nametoindex(argv[1]);
  if (sll.sll_ifindex == 0 || bind(s, (struct sockaddr *)&sll, sizeof sll) < 0) {
    perror(argv[1]);
    return 1;
  }
  alarm((unsigned)atoi(argv[2]));
  printf("ready\n");
  fflush(stdout);
  int heardready = 0;
  unsigned char buf[2048];
  for (;;) {
    struct sockaddr_ll from;
    socklen_t fl = sizeof from;
    ssize_t n = recvfrom(s, buf, sizeof buf, 0, (struct sockaddr *)&from, &fl);
    if (n < 0) return 1;
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    if (n < 14 + 20 || buf[12] != 0x08 || buf[13] != 0x00) continue; /* IPv4 only */
    const unsigned char *ip = buf + 14;
    size_t ihl = (size_t)(ip[0] & 0x0f) * 4;
    int outgoing = from.sll_pkttype == PACKET_OUTGOING;
    int syn = 0;
    if (ip[9] == 6 && (size_t)n >= 14 + ihl + 14) {
      unsigned char flags = ip[ihl + 13];
      syn = (flags & 0x02) && !(flags & 0x10);
    }
    if (syn || (heardready && outgoing)) {
      printf("%lld.%09ld\n", (long long)t.tv_sec, t.tv_nsec);
      return 0;
    }
    if (!outgoing && ip[9] == 17 && memmem(buf, (size_t)n, READY, sizeof READY - 1))
      heardready = 1;
  }
}
