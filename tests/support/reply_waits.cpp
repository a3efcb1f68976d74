// A preload library that writes down, in the file $BF_WAITS_LOG, when the
// process it is loaded into waits for the X server, so a test can count the
// round trips of a stretch of the program without timing anything.
//
// A wait for the reply to request S is a round trip of its own unless S was
// sent before the last one counted: when a client waits, everything it has
// sent goes out at once, and all the replies to it come back together. So
// the count depends only on the order of the program's requests and waits,
// not on how fast the server answers. Lines written:
//   W    a round trip (the connection's set-up, or a reply waited for)
//   V    a wait for an event (xcb_wait_for_event)
//   E n  XCB handed out an event of type n (errors are type 0)
//   P    an image request (XPutImage, XShmPutImage, xcb_put_image, xcb_shm_put_image)
// It sees the calls that Xlib and XCB make of each other and of the program
// through their dynamic symbols.

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::uint64_t sent = 0;     // the last request sent on the connection
std::uint64_t covered = 0;  // the last request sent when the last round trip began

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void note(const char* line) {
  static int fd = [] {
    const char* path = std::getenv("BF_WAITS_LOG");
    return path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
  }();
  if (fd >= 0 && write(fd, line, std::strlen(line)) < 0) return;
}

void roundTrip() {
  covered = sent;
  note("W\n");
}

// A wait for the reply to `request`: a round trip unless it went out with
// the last one.
void waitFor(std::uint64_t request) {
  if (request > covered) roundTrip();
}

// XCB's 32-bit sequence numbers, widened against the last one sent.
std::uint64_t widen(unsigned int request) {
  std::uint64_t r = (sent & ~std::uint64_t(0xFFFFFFFF)) | request;
  return r > sent + 1 && r > 0xFFFFFFFF ? r - (std::uint64_t(1) << 32) : r;
}

// The set-up: one round trip however the connection is opened (xcb_connect
// may open it through the other).
int connecting = 0;

}  // namespace

extern "C" {

xcb_connection_t* xcb_connect(const char* name, int* screen) {
  static auto real = next<xcb_connection_t* (*)(const char*, int*)>("xcb_connect");
  if (connecting++ == 0) {
    sent = covered = 0;
    roundTrip();
  }
  xcb_connection_t* c = real(name, screen);
  --connecting;
  return c;
}

xcb_connection_t* xcb_connect_to_display_with_auth_info(const char* name, xcb_auth_info_t* auth, int* screen) {
  static auto real = next<xcb_connection_t* (*)(const char*, xcb_auth_info_t*, int*)>(
      "xcb_connect_to_display_with_auth_info");
  if (connecting++ == 0) {
    sent = covered = 0;
    roundTrip();
  }
  xcb_connection_t* c = real(name, auth, screen);
  --connecting;
  return c;
}

uint64_t xcb_send_request_with_fds64(xcb_connection_t* c, int flags, struct iovec* vector,
                                     const xcb_protocol_request_t* request, unsigned int num_fds, int* fds) {
  static auto real = next<uint64_t (*)(xcb_connection_t*, int, struct iovec*, const xcb_protocol_request_t*,
                                       unsigned int, int*)>("xcb_send_request_with_fds64");
  uint64_t seq = real(c, flags, vector, request, num_fds, fds);
  if (seq) sent = seq;
  return seq;
}

int xcb_take_socket(xcb_connection_t* c, void (*return_socket)(void*), void* closure, int flags, uint64_t* out) {
  static auto real = next<int (*)(xcb_connection_t*, void (*)(void*), void*, int, uint64_t*)>("xcb_take_socket");
  int ok = real(c, return_socket, closure, flags, out);
  if (ok) sent = *out;
  return ok;
}

int xcb_writev(xcb_connection_t* c, struct iovec* vector, int count, uint64_t requests) {
  static auto real = next<int (*)(xcb_connection_t*, struct iovec*, int, uint64_t)>("xcb_writev");
  sent += requests;
  return real(c, vector, count, requests);
}

void* xcb_wait_for_reply(xcb_connection_t* c, unsigned int request, xcb_generic_error_t** e) {
  static auto real = next<void* (*)(xcb_connection_t*, unsigned int, xcb_generic_error_t**)>("xcb_wait_for_reply");
  waitFor(widen(request));
  return real(c, request, e);
}

void* xcb_wait_for_reply64(xcb_connection_t* c, uint64_t request, xcb_generic_error_t** e) {
  static auto real = next<void* (*)(xcb_connection_t*, uint64_t, xcb_generic_error_t**)>("xcb_wait_for_reply64");
  waitFor(request);
  return real(c, request, e);
}

xcb_generic_error_t* xcb_request_check(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  static auto real = next<xcb_generic_error_t* (*)(xcb_connection_t*, xcb_void_cookie_t)>("xcb_request_check");
  waitFor(widen(cookie.sequence));
  return real(c, cookie);
}

void noteEvent(const xcb_generic_event_t* ev) {
  if (!ev) return;
  char line[32];
  std::snprintf(line, sizeof line, "E %d\n", ev->response_type & 0x7F);
  note(line);
}

xcb_generic_event_t* xcb_wait_for_event(xcb_connection_t* c) {
  static auto real = next<xcb_generic_event_t* (*)(xcb_connection_t*)>("xcb_wait_for_event");
  note("V\n");
  xcb_generic_event_t* ev = real(c);
  noteEvent(ev);
  return ev;
}

xcb_generic_event_t* xcb_poll_for_event(xcb_connection_t* c) {
  static auto real = next<xcb_generic_event_t* (*)(xcb_connection_t*)>("xcb_poll_for_event");
  xcb_generic_event_t* ev = real(c);
  noteEvent(ev);
  return ev;
}

xcb_generic_event_t* xcb_poll_for_queued_event(xcb_connection_t* c) {
  static auto real = next<xcb_generic_event_t* (*)(xcb_connection_t*)>("xcb_poll_for_queued_event");
  xcb_generic_event_t* ev = real(c);
  noteEvent(ev);
  return ev;
}

int XPutImage(Display* dpy, Drawable d, GC gc, XImage* image, int sx, int sy, int dx, int dy, unsigned w,
              unsigned h) {
  static auto real = next<int (*)(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned, unsigned)>(
      "XPutImage");
  note("P\n");
  return real(dpy, d, gc, image, sx, sy, dx, dy, w, h);
}

Bool XShmPutImage(Display* dpy, Drawable d, GC gc, XImage* image, int sx, int sy, int dx, int dy, unsigned w,
                  unsigned h, Bool send) {
  static auto real = next<Bool (*)(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned, unsigned, Bool)>(
      "XShmPutImage");
  note("P\n");
  return real(dpy, d, gc, image, sx, sy, dx, dy, w, h, send);
}

xcb_void_cookie_t xcb_put_image(xcb_connection_t* c, uint8_t format, xcb_drawable_t d, xcb_gcontext_t gc, uint16_t w,
                                uint16_t h, int16_t dx, int16_t dy, uint8_t leftPad, uint8_t depth, uint32_t length,
                                const uint8_t* data) {
  static auto real = next<xcb_void_cookie_t (*)(xcb_connection_t*, uint8_t, xcb_drawable_t, xcb_gcontext_t, uint16_t,
                                                uint16_t, int16_t, int16_t, uint8_t, uint8_t, uint32_t,
                                                const uint8_t*)>("xcb_put_image");
  note("P\n");
  return real(c, format, d, gc, w, h, dx, dy, leftPad, depth, length, data);
}

xcb_void_cookie_t xcb_shm_put_image(xcb_connection_t* c, xcb_drawable_t d, xcb_gcontext_t gc, uint16_t tw, uint16_t th,
                                    uint16_t sx, uint16_t sy, uint16_t w, uint16_t h, int16_t dx, int16_t dy,
                                    uint8_t depth, uint8_t format, uint8_t send, xcb_shm_seg_t seg, uint32_t offset) {
  static auto real = next<xcb_void_cookie_t (*)(xcb_connection_t*, xcb_drawable_t, xcb_gcontext_t, uint16_t, uint16_t,
                                                uint16_t, uint16_t, uint16_t, uint16_t, int16_t, int16_t, uint8_t,
                                                uint8_t, uint8_t, xcb_shm_seg_t, uint32_t)>("xcb_shm_put_image");
  note("P\n");
  return real(c, d, gc, tw, th, sx, sy, w, h, dx, dy, depth, format, send, seg, offset);
}

}  // extern "C"
