// The floor for the first-frame comparison: what this program puts on the
// screen, written straight on XCB and linked statically (no dynamic
// loader, no Xlib). Like xlib_peer it maps a 312×213 window with a child
// over all of it, keeps the child the size the window is given, and on
// every exposure of the child reads background.bmp from its own
// directory, decodes it and stretches it over the child (nearest
// neighbour, a plain loop). It puts the frame with ShmPutImage from a
// System V segment when the server has MIT-SHM, else with PutImage, in
// bands of rows that each fit the maximum request length. The extension
// and the maximum length are asked for before the window is mapped, and
// their replies read only at the first exposure.
//
//   xcb_peer   (the picture is beside the binary)

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/file_bytes.h"
#include "platform/bmp/bmp.h"

namespace {

// The picture stretched over w × h (nearest neighbour) into `out`, w words a row.
void stretch(const bmp::Image& im, int w, int h, std::uint32_t* out) {
  std::vector<int> columns(static_cast<std::size_t>(w));
  for (int x = 0; x < w; ++x) columns[std::size_t(x)] = int(std::int64_t(x) * im.width / w);
  for (int y = 0; y < h; ++y) {
    const std::uint32_t* row = im.pixels.data() + std::size_t(std::int64_t(y) * im.height / h) * std::size_t(im.width);
    std::uint32_t* dst = out + std::size_t(y) * std::size_t(w);
    for (int x = 0; x < w; ++x) dst[x] = row[columns[std::size_t(x)]];
  }
}

// A System V segment attached here and in the server.
struct Segment {
  xcb_shm_seg_t seg = 0;
  int id = -1;
  std::uint32_t* words = nullptr;
  std::size_t bytes = 0;
};

class Peer {
 public:
  Peer(xcb_connection_t* c, const xcb_screen_t* screen) : c_(c), screen_(screen) {}

  // Sends the questions whose answers the first frame needs, without
  // waiting for them.
  void ask() {
    xcb_prefetch_extension_data(c_, &xcb_shm_id);
    xcb_prefetch_maximum_request_length(c_);
  }

  void paint(xcb_window_t window, xcb_gcontext_t gc, const std::string& path, int w, int h) {
    const bmp::Result picture = bmp::decode(bench::fileBytes(path));
    if (!picture || w <= 0 || h <= 0) return;
    const std::size_t bytes = std::size_t(w) * std::size_t(h) * 4;
    if (useShm() && reserve(bytes)) {
      stretch(picture.image, w, h, segment_.words);
      xcb_shm_put_image(c_, window, gc, std::uint16_t(w), std::uint16_t(h), 0, 0, std::uint16_t(w), std::uint16_t(h), 0,
                        0, screen_->root_depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment_.seg, 0);
      // The server reads the segment while it handles the request: the
      // next frame may write it once this reply is back.
      free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
      return;
    }
    pixels_.resize(bytes / 4);
    stretch(picture.image, w, h, pixels_.data());
    const std::size_t maxBytes = std::size_t(xcb_get_maximum_request_length(c_)) * 4;
    const std::size_t rowBytes = std::size_t(w) * 4;
    const int band = int(std::max<std::size_t>(1, (maxBytes - 24) / rowBytes));
    for (int y = 0; y < h; y += band) {
      const int rows = std::min(band, h - y);
      xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, std::uint16_t(w), std::uint16_t(rows), 0,
                    std::int16_t(y), 0, screen_->root_depth, std::uint32_t(rowBytes * std::size_t(rows)),
                    reinterpret_cast<const std::uint8_t*>(pixels_.data() + std::size_t(y) * std::size_t(w)));
    }
    xcb_flush(c_);
  }

 private:
  bool useShm() {
    if (shmKnown_) return shm_;
    shmKnown_ = true;
    const xcb_query_extension_reply_t* e = xcb_get_extension_data(c_, &xcb_shm_id);
    shm_ = e && e->present;
    return shm_;
  }

  // A segment of at least `bytes`, attached by the server; false (and no
  // MIT-SHM from now on) when it cannot be had.
  bool reserve(std::size_t bytes) {
    if (segment_.bytes >= bytes) return true;
    release();
    segment_.id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (segment_.id < 0) return shm_ = false;
    void* at = shmat(segment_.id, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
      shmctl(segment_.id, IPC_RMID, nullptr);
      return shm_ = false;
    }
    segment_.words = static_cast<std::uint32_t*>(at);
    segment_.seg = xcb_generate_id(c_);
    xcb_generic_error_t* error = xcb_request_check(c_, xcb_shm_attach_checked(c_, segment_.seg, std::uint32_t(segment_.id), 0));
    // Attached (or refused): the segment goes once both sides let go of it.
    shmctl(segment_.id, IPC_RMID, nullptr);
    if (error) {
      free(error);
      shmdt(segment_.words);
      segment_ = {};
      return shm_ = false;
    }
    segment_.bytes = bytes;
    return true;
  }

  void release() {
    if (!segment_.words) return;
    xcb_shm_detach(c_, segment_.seg);
    shmdt(segment_.words);
    segment_ = {};
  }

  xcb_connection_t* c_;
  const xcb_screen_t* screen_;
  bool shmKnown_ = false, shm_ = false;
  Segment segment_;
  std::vector<std::uint32_t> pixels_;
};

}  // namespace

int main() {
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "xcb_peer: cannot open the display\n");
    return 1;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  const xcb_screen_t* screen = it.data;
  const std::string path = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "background.bmp";
  Peer peer(c, screen);
  peer.ask();

  int w = 312, h = 213;
  const xcb_window_t top = xcb_generate_id(c), child = xcb_generate_id(c);
  const std::uint32_t topValues[] = {screen->black_pixel, 0, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, top, screen->root, 0, 0, std::uint16_t(w), std::uint16_t(h), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK, topValues);
  // No background: the server paints nothing of its own into the child.
  const std::uint32_t childValues[] = {XCB_BACK_PIXMAP_NONE, XCB_EVENT_MASK_EXPOSURE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, child, top, 0, 0, std::uint16_t(w), std::uint16_t(h), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK,
                    childValues);
  const char title[] = "xcb_peer";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, top, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof title - 1, title);
  xcb_map_window(c, child);
  xcb_map_window(c, top);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, child, 0, nullptr);
  xcb_flush(c);

  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    const std::uint8_t type = e->response_type & 0x7F;
    if (type == XCB_CONFIGURE_NOTIFY) {
      const auto* ce = reinterpret_cast<xcb_configure_notify_event_t*>(e);
      if (ce->window == top && (ce->width != w || ce->height != h)) {
        w = ce->width;
        h = ce->height;
        const std::uint32_t size[] = {std::uint32_t(w), std::uint32_t(h)};
        xcb_configure_window(c, child, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        xcb_flush(c);
      }
    } else if (type == XCB_EXPOSE) {
      const auto* ee = reinterpret_cast<xcb_expose_event_t*>(e);
      if (ee->window == child && ee->count == 0) peer.paint(child, gc, path, w, h);
    } else if (type == XCB_DESTROY_NOTIFY) {
      if (reinterpret_cast<xcb_destroy_notify_event_t*>(e)->window == top) {
        free(e);
        break;
      }
    }
    free(e);
  }
  xcb_disconnect(c);
  return 0;
}
