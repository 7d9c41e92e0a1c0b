/* A delay stage between two tap devices: every frame read from one is written
 * to the other once it has been held DELAY microseconds, in both directions,
 * in the order it came. The loop never sleeps (a sleep's wake-up costs more
 * than the delay), so it takes one core while it runs. It stops by itself
 * after LIMIT seconds, on SIGTERM or SIGINT, and when its parent dies.
 *
 * usage: delayfwd TAP1 TAP2 DELAY_US LIMIT_S
 *
 * On its end it prints one line: the frames forwarded each way and the frames
 * dropped because the queue was full.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

enum { SLOTS = 4096, FRAMEMAX = 2048 };

struct frame {
  int64_t due; /* ns on CLOCK_MONOTONIC */
  int len;
  unsigned char data[FRAMEMAX];
};

/* One direction: frames read from `in`, waiting to be written to `out`. */
struct way {
  int in, out;
  struct frame *q;
  unsigned head, tail; /* head: next to write; tail: next free */
  unsigned long long sent, dropped;
};

static volatile sig_atomic_t stop;
static void onsignal(int sig) { (void)sig; stop = 1; }

static int64_t now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static int opentap(const char *name) {
  int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    perror("/dev/net/tun");
    exit(1);
  }
  struct ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
  snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", name);
  if (ioctl(fd, TUNSETIFF, &ifr) < 0) {
    fprintf(stderr, "delayfwd: %s: %s\n", name, strerror(errno));
    exit(1);
  }
  return fd;
}

/* Takes in what has arrived (at most a queue's worth per call) and writes out
 * what is due. */
static void turn(struct way *w, int64_t delay) {
  for (int i = 0; i < 64; i++) {
    struct frame *f = &w->q[w->tail % SLOTS];
    if (w->tail - w->head == SLOTS) {
      /* Full: read the frame anyway so the device does not back up, and
       * count it as dropped. */
      unsigned char scratch[FRAMEMAX];
      if (read(w->in, scratch, sizeof scratch) <= 0) break;
      w->dropped++;
      continue;
    }
    ssize_t n = read(w->in, f->data, FRAMEMAX);
    if (n <= 0) break;
    f->len = (int)n;
    f->due = now() + delay;
    w->tail++;
  }
  int64_t t = now();
  while (w->head != w->tail) {
    struct frame *f = &w->q[w->head % SLOTS];
    if (f->due > t) break;
    /* A tap's write either takes the whole frame or fails; a failed write
     * (the device went down) loses the frame, as a wire would. */
    (void)!write(w->out, f->data, (size_t)f->len);
    w->head++;
    w->sent++;
  }
}

int main(int argc, char **argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: delayfwd TAP1 TAP2 DELAY_US LIMIT_S\n");
    return 2;
  }
  int64_t delay = (int64_t)atol(argv[3]) * 1000;
  int64_t limit = (int64_t)atol(argv[4]) * 1000000000;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  signal(SIGTERM, onsignal);
  signal(SIGINT, onsignal);
  int a = opentap(argv[1]), b = opentap(argv[2]);
  struct way ab = {a, b, calloc(SLOTS, sizeof(struct frame)), 0, 0, 0, 0};
  struct way ba = {b, a, calloc(SLOTS, sizeof(struct frame)), 0, 0, 0, 0};
  if (!ab.q || !ba.q) {
    fprintf(stderr, "delayfwd: out of memory\n");
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  int64_t end = now() + limit;
  while (!stop && now() < end) {
    turn(&ab, delay);
    turn(&ba, delay);
  }
  printf("forwarded %llu and %llu frames, dropped %llu and %llu\n", ab.sent, ba.sent,
         ab.dropped, ba.dropped);
  return 0;
}
