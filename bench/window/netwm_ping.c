/* netwm-ping CLASS [INTERVAL_MS]: asks a window whether it still answers, as a window
 * manager does, and prints how long each answer took.
 *
 * Waits for a viewable top-level window whose WM_CLASS name or class contains CLASS, then
 * sends it _NET_WM_PING (a WM_PROTOCOLS ClientMessage with a timestamp) every INTERVAL_MS
 * (default 50), one at a time, and times the answer the client sends back to the root
 * window. When the window goes, prints the count, median, 99th percentile and maximum
 * round trip in milliseconds; each answer slower than 100 ms is told on standard error as
 * it comes. Runs on any X server
 * without a window manager (Xvfb). */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double NowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int IgnoreErrors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

static int Matches(Display* d, Window w, const char* wanted) {
  XClassHint hint = {NULL, NULL};
  int found = 0;
  if (XGetClassHint(d, w, &hint)) {
    found = (hint.res_name && strstr(hint.res_name, wanted)) ||
            (hint.res_class && strstr(hint.res_class, wanted));
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  XWindowAttributes a;
  return found && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable && a.width > 100;
}

static Window FindWindow(Display* d, const char* wanted) {
  Window root_return, parent, *children = NULL, found = None;
  unsigned int n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &n)) return None;
  for (unsigned int i = 0; i < n && found == None; ++i) {
    if (Matches(d, children[i], wanted)) found = children[i];
  }
  if (children) XFree(children);
  return found;
}

static int Compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: netwm-ping CLASS [INTERVAL_MS]\n");
    return 2;
  }
  const double interval = argc > 2 ? atof(argv[2]) : 50;
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "netwm-ping: no display\n");
    return 2;
  }
  XSetErrorHandler(IgnoreErrors);
  const Window root = DefaultRootWindow(d);
  const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(d, "_NET_WM_PING", False);
  /* Answers come to the root window, for clients that select the structure or the
   * substructure of the root there (Qt sends to the first, Wine to the second: a window
   * manager, redirecting the root's substructure, sees both); a window's end shows there
   * too. */
  XSelectInput(d, root, SubstructureNotifyMask | StructureNotifyMask);

  Window target = None;
  for (double start = NowMs(); target == None; usleep(5000)) {
    target = FindWindow(d, argv[1]);
    if (NowMs() - start > 60000) {
      fprintf(stderr, "netwm-ping: no window of class %s\n", argv[1]);
      return 2;
    }
  }

  size_t count = 0, capacity = 1024;
  double* rtts = malloc(capacity * sizeof *rtts);
  unsigned long stamp = 1;
  int gone = 0;
  const double first = NowMs();
  while (!gone) {
    XEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = target;
    ev.xclient.message_type = protocols;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)ping;
    ev.xclient.data.l[1] = (long)++stamp;
    ev.xclient.data.l[2] = (long)target;
    const double sent = NowMs();
    XSendEvent(d, target, False, NoEventMask, &ev);
    XFlush(d);
    int answered = 0;
    while (!answered && !gone) {
      while (!answered && !gone && XPending(d)) {
        XNextEvent(d, &ev);
        if (ev.type == DestroyNotify && ev.xdestroywindow.window == target) gone = 1;
        if (ev.type == UnmapNotify && ev.xunmap.window == target) gone = 1;
        if (ev.type == ClientMessage && ev.xclient.message_type == protocols &&
            (Atom)ev.xclient.data.l[0] == ping && (unsigned long)ev.xclient.data.l[1] == stamp) {
          answered = 1;
        }
      }
      if (answered || gone) break;
      struct pollfd p = {ConnectionNumber(d), POLLIN, 0};
      poll(&p, 1, 100);
    }
    if (!answered) break;
    if (count == capacity) rtts = realloc(rtts, (capacity *= 2) * sizeof *rtts);
    rtts[count++] = NowMs() - sent;
    if (rtts[count - 1] > 100) {
      fprintf(stderr, "slow: ping %zu, %.0f ms after the first, took %.1f ms\n", count,
              sent - first, rtts[count - 1]);
    }
    const double next = sent + interval;
    while (NowMs() < next) usleep(1000);
  }
  if (count == 0) {
    fprintf(stderr, "netwm-ping: no answer\n");
    return 1;
  }
  double* sorted = malloc(count * sizeof *sorted);
  memcpy(sorted, rtts, count * sizeof *sorted);
  qsort(sorted, count, sizeof *sorted, Compare);
  printf("pings %zu  median %.1f ms  p99 %.1f ms  max %.1f ms\n", count, sorted[count / 2],
         sorted[(count * 99) / 100], sorted[count - 1]);
  return 0;
}
