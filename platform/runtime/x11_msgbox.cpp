// The message box, in the steps of its life: fonts and colours are loaded
// when a box is shown (never at start-up; libXft itself is opened with
// dlopen on the first box, so fontconfig and freetype are not loaded into
// every start of the program), the layout is computed from text
// extents (msgbox_layout.cpp), the window is created with the properties of
// a modal dialog transient for its owner, a private event loop reads only
// this window's events through a predicate, and one shutdown frees whatever
// was made. Drawing goes to a pixmap first and is copied in one request.
//
// Keys act on release, and only when the release matches the press, so a
// Return pressed before the box came up does not dismiss it. The box is
// also dismissed when another client destroys its window. While it is open
// the loop answers _NET_WM_PING for every window of ours, so that a window
// manager never takes the program for hung while the form's other events
// wait.

#include "platform/runtime/x11_msgbox.h"

#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/runtime/form.h"
#include "platform/runtime/msgbox_layout.h"
#include "platform/runtime/x11_desktop.h"
#include "platform/runtime/x11_icon.h"
#include "platform/utf/utf.h"
#include "platform/x11/connection.h"
#include "platform/x11/events.h"
#include "platform/x11/windows.h"
#include "platform/x11/visual.h"

namespace rt::x11detail {
namespace {

constexpr const char* kXftFamily = "sans-serif";
constexpr int kTextPixels = 13;  // at 96 dpi
constexpr const char* kCoreFonts[] = {"-misc-fixed-medium-r-semicondensed--13-*-*-*-*-*-iso10646-1",
                                      "-misc-fixed-medium-r-normal--13-*-*-*-*-*-iso10646-1", "fixed"};

constexpr Rgb kFace{0xF0, 0xF0, 0xF0};
constexpr Rgb kText{0x00, 0x00, 0x00};
constexpr Rgb kButton{0xE1, 0xE1, 0xE1};
constexpr Rgb kButtonDown{0xCC, 0xE4, 0xF7};
constexpr Rgb kButtonEdge{0x00, 0x78, 0xD7};  // the default button's edge
constexpr Rgb kCaption{0x00, 0x78, 0xD7};
constexpr Rgb kCaptionText{0xFF, 0xFF, 0xFF};
constexpr Rgb kInformation{0x1E, 0x64, 0xC8};
constexpr Rgb kCritical{0xD2, 0x2D, 0x2D};
constexpr Rgb kWhite{0xFF, 0xFF, 0xFF};

// The Xft functions the box uses, from libXft opened at run time.
struct XftApi {
  decltype(&::XftFontOpen) fontOpen;
  decltype(&::XftFontClose) fontClose;
  decltype(&::XftTextExtents32) textExtents32;
  decltype(&::XftDrawCreate) drawCreate;
  decltype(&::XftDrawDestroy) drawDestroy;
  decltype(&::XftDrawString32) drawString32;
  decltype(&::XftColorAllocValue) colorAllocValue;
  decltype(&::XftColorFree) colorFree;
};

// Looks one function up (copied, as a data pointer cannot be cast to a
// function pointer portably).
template <class F>
bool symbol(void* lib, const char* name, F& out) {
  void* p = dlsym(lib, name);
  if (!p) return false;
  std::memcpy(&out, &p, sizeof out);
  return true;
}

// libXft's functions, or nullptr when it cannot be loaded (the box then
// uses a core font).
// NOTE: one table for the process, filled on the first box and never
// changed; the library stays loaded, as a linked one would.
const XftApi* xftApi() {
  static const XftApi* const api = []() -> const XftApi* {
    void* lib = dlopen("libXft.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    static XftApi a{};
    const bool ok = symbol(lib, "XftFontOpen", a.fontOpen) && symbol(lib, "XftFontClose", a.fontClose) &&
                    symbol(lib, "XftTextExtents32", a.textExtents32) &&
                    symbol(lib, "XftDrawCreate", a.drawCreate) && symbol(lib, "XftDrawDestroy", a.drawDestroy) &&
                    symbol(lib, "XftDrawString32", a.drawString32) &&
                    symbol(lib, "XftColorAllocValue", a.colorAllocValue) &&
                    symbol(lib, "XftColorFree", a.colorFree);
    return ok ? &a : nullptr;
  }();
  return api;
}

// True for a visual whose colormap cells clients allocate as they go.
bool allocatedAsNeeded(const Visual* visual) {
  return visual->c_class == PseudoColor || visual->c_class == GrayScale;
}

// The box's Xft font. Xft draws text through Render where it can, but on a
// colormap whose cells are allocated as needed Render turns every pixel it
// blends back into a cell through a table the server made with the
// colormap, which holds none of the cells allocated since: the box's face
// around each glyph would come back as the nearest colour the colormap had
// at the start (black). There Xft draws the glyphs with core requests in the
// colour's own pixel instead.
XftFont* openXftFont(const XftApi& x, Display* dpy, int screen, const Visual* visual, int pixels) {
  const double size = pixels;
  if (allocatedAsNeeded(visual))
    return x.fontOpen(dpy, screen, XFT_FAMILY, XftTypeString, kXftFamily, XFT_PIXEL_SIZE, XftTypeDouble, size,
                      XFT_RENDER, XftTypeBool, False, static_cast<const char*>(nullptr));
  return x.fontOpen(dpy, screen, XFT_FAMILY, XftTypeString, kXftFamily, XFT_PIXEL_SIZE, XftTypeDouble, size,
                    static_cast<const char*>(nullptr));
}

// The box's font: Xft through fontconfig, or a core font when Xft finds
// nothing (no fonts installed, say).
class Font {
 public:
  Font(Display* dpy, int screen, const Visual* visual, double dpi) : dpy_(dpy) {
    if (const XftApi* x = xftApi()) xft_ = openXftFont(*x, dpy, screen, visual, detail::scaled(kTextPixels, dpi));
    if (xft_) {
      ascent_ = xft_->ascent;
      descent_ = xft_->descent;
      return;
    }
    for (const char* name : kCoreFonts)
      if ((core_ = XLoadQueryFont(dpy, name)) != nullptr) break;
    if (core_) {
      ascent_ = core_->ascent;
      descent_ = core_->descent;
    }
  }
  ~Font() {
    if (xft_) xftApi()->fontClose(dpy_, xft_);
    if (core_) XFreeFont(dpy_, core_);
  }
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  int ascent() const { return ascent_; }
  int height() const { return ascent_ + descent_; }
  bool xft() const { return xft_ != nullptr; }

  int width(std::u32string_view text) const {
    if (text.empty()) return 0;
    if (xft_) {
      std::vector<FcChar32> chars(text.begin(), text.end());
      XGlyphInfo info{};
      xftApi()->textExtents32(dpy_, xft_, chars.data(), static_cast<int>(chars.size()), &info);
      return info.xOff;
    }
    if (core_) {
      std::vector<XChar2b> chars = core(text);
      return XTextWidth16(core_, chars.data(), static_cast<int>(chars.size()));
    }
    return 0;
  }

  void draw(XftDraw* draw, const XftColor* colour, Drawable target, GC gc, int x, int baseline,
            std::u32string_view text) const {
    if (text.empty()) return;
    if (xft_) {
      std::vector<FcChar32> chars(text.begin(), text.end());
      xftApi()->drawString32(draw, colour, xft_, x, baseline, chars.data(), static_cast<int>(chars.size()));
    } else if (core_) {
      std::vector<XChar2b> chars = core(text);
      XSetFont(dpy_, gc, core_->fid);
      XSetForeground(dpy_, gc, colour->pixel);
      XDrawString16(dpy_, target, gc, x, baseline, chars.data(), static_cast<int>(chars.size()));
    }
  }

 private:
  // Text as the core font's two-byte codes: UCS-2 for an ISO 10646 font,
  // Latin-1 for a single-row one; what the font cannot show becomes '?'.
  std::vector<XChar2b> core(std::u32string_view text) const {
    bool wide = core_->max_byte1 > 0;
    std::vector<XChar2b> out;
    for (char32_t c : text) {
      if (c > (wide ? 0xFFFFu : 0xFFu)) c = U'?';
      out.push_back(XChar2b{static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c & 0xFF)});
    }
    return out;
  }

  Display* dpy_;
  XftFont* xft_ = nullptr;
  XFontStruct* core_ = nullptr;
  int ascent_ = 10, descent_ = 3;
};

// _MOTIF_WM_HINTS for a box that can be moved and closed, and has a
// border, a title and a window menu, but no buttons to minimise or
// maximise: minimised, a box shown before its form would leave nothing on
// screen while the program waits for it. The fields are flags, functions,
// decorations, input mode and status; the values are Motif's.
void setDialogFunctions(Display* dpy, Window window) {
  constexpr long kFunctions = 1 << 0, kDecorations = 1 << 1;         // flags
  constexpr long kMove = 1 << 2, kClose = 1 << 5;                    // functions
  constexpr long kBorder = 1 << 1, kTitle = 1 << 3, kMenu = 1 << 4;  // decorations
  const std::uint32_t hints[5] = {kFunctions | kDecorations, kMove | kClose, kBorder | kTitle | kMenu, 0, 0};
  const Atom type = x11::atom("_MOTIF_WM_HINTS");
  changeProperty(dpy, window, type, type, 32, hints, 5);
}

// The visual a box is made with: the program's (platform/x11/visual.h), but
// for an 8-bit TrueColor one on a screen whose default visual allocates
// colours as needed. The box draws with X's own requests and Xft, which take
// any visual; there its few colours are exact cells of the default
// colormap, where the fixed levels of 8 bits (3:3:2) would turn its greys
// white and its blue another blue.
struct BoxVisual {
  Visual* visual;
  int depth;
  Colormap colormap;
  bool isDefault;
};

BoxVisual boxVisual(Display* dpy) {
  const int screen = DefaultScreen(dpy);
  const x11::WindowVisual& v = x11::windowVisual();
  if (v.isDefault || (v.depth <= 8 && allocatedAsNeeded(DefaultVisual(dpy, screen))))
    return {DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), DefaultColormap(dpy, screen), true};
  return {v.visual, v.depth, v.colormap, false};
}

class MessageBox {
 public:
  MessageBox(Display* dpy, Window owner, std::u16string_view prompt, int style, std::u16string_view title,
             const Owner& run)
      : dpy_(dpy),
        screen_(DefaultScreen(dpy)),
        owner_(owner),
        prompt_(utf::toUtf32(prompt)),
        title_(utf::toUtf32(title)),
        titleUtf8_(utf::toUtf8(title)),
        icon_((style & 0x70) == vbCritical ? Icon::critical
              : (style & 0x70) == vbInformation ? Icon::information
                                                : Icon::none),
        wm_(haveWindowManager(dpy)),
        dpi_(resourceDpi(dpy)),
        look_(boxVisual(dpy)),
        font_(dpy, DefaultScreen(dpy), look_.visual, dpi_),
        run_(run) {}

  ~MessageBox() {
    if (draw_) xftApi()->drawDestroy(draw_);
    for (TextColour* c : {&text_, &captionText_})
      if (c->allocated) xftApi()->colorFree(dpy_, visual(), colormap(), &c->xft);
    if (gc_) XFreeGC(dpy_, gc_);
    if (pixmap_) XFreePixmap(dpy_, pixmap_);
    if (window_) xcb_destroy_window(c_, static_cast<xcb_window_t>(window_));
    windowIcon_.reset();
    if (!pixels_.empty()) XFreeColors(dpy_, colormap(), pixels_.data(), static_cast<int>(pixels_.size()), 0);
    XFlush(dpy_);
  }
  MessageBox(const MessageBox&) = delete;
  MessageBox& operator=(const MessageBox&) = delete;

  void run(const std::string& className, const std::vector<IconImage>& icons) {
    create(className, icons);
    loop();
  }

 private:
  enum class Icon { none, information, critical };

  struct TextColour {
    XftColor xft{};
    bool allocated = false;  // by Xft, which frees it again
  };

  Visual* visual() const { return look_.visual; }
  Colormap colormap() const { return look_.colormap; }
  // Black of the box's colormap (0 on a TrueColor one of its own).
  unsigned long black() const { return look_.isDefault ? BlackPixel(dpy_, screen_) : 0; }

  // Lays the box out for the monitor's work area, less the frame the window
  // manager puts around it, so that the whole box, its OK button too, is
  // on screen and clear of panels.
  void layOut(const Extents& frame) {
    detail::BoxInput in;
    in.prompt = prompt_;
    in.title = title_;
    in.buttonLabel = kOk;
    in.icon = icon_ != Icon::none;
    in.lineHeight = font_.height();
    in.captionHeight = wm_ ? 0 : font_.height() + detail::scaled(8, dpi_);
    in.screenWidth = std::max(1, monitor_.width - frame.left - frame.right);
    in.screenHeight = std::max(1, monitor_.height - frame.top - frame.bottom);
    in.dpi = dpi_;
    layout_ = detail::layoutBox(in, [this](std::u32string_view s) { return font_.width(s); });
  }

  // Gives the window the layout's size, fixed, centred with `frame`, and a
  // pixmap of that size to draw into.
  void fit(const Extents& frame) {
    const int w = layout_.width, h = layout_.height;
    int x = 0, y = 0;
    centreOn(area_, monitor_, w, h, frame, x, y);
    XSizeHints hints{};
    hints.flags = PPosition | PSize | PMinSize | PMaxSize | PWinGravity;
    hints.x = x;
    hints.y = y;
    hints.width = hints.min_width = hints.max_width = w;
    hints.height = hints.min_height = hints.max_height = h;
    hints.win_gravity = NorthWestGravity;
    setNormalHints(dpy_, window_, hints);
    const std::uint32_t place[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                   static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    xcb_configure_window(c_, static_cast<xcb_window_t>(window_),
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         place);

    if (draw_) xftApi()->drawDestroy(draw_);
    draw_ = nullptr;
    if (pixmap_) XFreePixmap(dpy_, pixmap_);
    pixmap_ = XCreatePixmap(dpy_, window_, static_cast<unsigned>(w), static_cast<unsigned>(h),
                            static_cast<unsigned>(look_.depth));
    if (!gc_) gc_ = XCreateGC(dpy_, pixmap_, 0, nullptr);
    if (font_.xft()) draw_ = xftApi()->drawCreate(dpy_, pixmap_, visual(), colormap());
  }

  // Where to centre: over the owner when it is on screen, else the monitor.
  // The owner is the run time's form, whose record tells where it is while
  // that is known; otherwise the server is asked, in one round trip.
  Rect area() {
    if (owner_ == None) return monitor_;
    if (run_.goingTo)
      if (const std::optional<Rect> going = run_.goingTo()) return *going;
    if (x11::tracked(owner_)) {
      if (!x11::mapped(owner_)) return monitor_;
      if (const std::optional<x11::Placement> p = x11::placement(owner_)) return {p->x, p->y, p->width, p->height};
    }
    const auto owner = static_cast<xcb_window_t>(owner_);
    const auto attributes = xcb_get_window_attributes(c_, owner);
    const auto geometry = xcb_get_geometry(c_, owner);
    const auto place = xcb_translate_coordinates(c_, owner, static_cast<xcb_window_t>(DefaultRootWindow(dpy_)), 0, 0);
    xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c_, attributes, nullptr);
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, geometry, nullptr);
    xcb_translate_coordinates_reply_t* t = xcb_translate_coordinates_reply(c_, place, nullptr);
    const bool shown = a && g && t && a->map_state == XCB_MAP_STATE_VIEWABLE;
    const Rect r = shown ? Rect{t->dst_x, t->dst_y, g->width, g->height} : monitor_;
    std::free(a);
    std::free(g);
    std::free(t);
    return r;
  }

  // Whether the owner is on screen: from its record, or else the server.
  bool ownerViewable() {
    if (x11::tracked(owner_)) return x11::mapped(owner_);
    xcb_get_window_attributes_reply_t* a =
        xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, static_cast<xcb_window_t>(owner_)), nullptr);
    const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    return viewable;
  }

  // Raises the box and maps it (again).
  void mapRaised() {
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c_, static_cast<xcb_window_t>(window_), XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_map_window(c_, static_cast<xcb_window_t>(window_));
  }

  unsigned long pixel(Rgb c) { return windowPixel(dpy_, visual(), colormap(), c, pixels_).value_or(black()); }

  // A colour for text: allocated by Xft, or else a pixel for core-font
  // text (black when Xft is there but found no room in the colormap).
  TextColour xftColour(Rgb c) {
    XRenderColor rc{channel16(c.r), channel16(c.g), channel16(c.b), 0xFFFF};
    TextColour out;
    const XftApi* x = xftApi();
    out.allocated = x && x->colorAllocValue(dpy_, visual(), colormap(), &rc, &out.xft);
    if (!out.allocated) {
      out.xft.pixel = x ? black() : pixel(c);
      out.xft.color = rc;
    }
    return out;
  }

  void create(const std::string& className, const std::vector<IconImage>& icons) {
    const std::uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                 XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                 XCB_EVENT_MASK_BUTTON_MOTION | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                 XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_PROPERTY_CHANGE;
    const auto face = static_cast<std::uint32_t>(pixel(kFace));
    // Sized once the frame around it is known.
    window_ = xcb_generate_id(c_);
    if (look_.isDefault) {
      const std::uint32_t values[] = {face, events};
      xcb_create_window(c_, XCB_COPY_FROM_PARENT, static_cast<xcb_window_t>(window_),
                        static_cast<xcb_window_t>(DefaultRootWindow(dpy_)), 0, 0, 1, 1, 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                        values);
    } else {
      // Another visual than the root's needs a colormap and a border pixel of
      // its own. The values in the order of their mask bits.
      const std::uint32_t values[] = {face, 0, events, static_cast<std::uint32_t>(look_.colormap)};
      xcb_create_window(c_, static_cast<std::uint8_t>(look_.depth), static_cast<xcb_window_t>(window_),
                        static_cast<xcb_window_t>(DefaultRootWindow(dpy_)), 0, 0, 1, 1, 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, static_cast<xcb_visualid_t>(XVisualIDFromVisual(look_.visual)),
                        XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP, values);
    }
    setTitle(dpy_, window_, titleUtf8_);
    setCitizenProperties(dpy_, window_, className, "_NET_WM_WINDOW_TYPE_DIALOG");
    setDialogFunctions(dpy_, window_);
    windowIcon_.emplace(dpy_, window_, icons);
    if (owner_ != None) {
      const auto owner = static_cast<std::uint32_t>(owner_);
      changeProperty(dpy_, window_, XA_WM_TRANSIENT_FOR, XA_WINDOW, 32, &owner, 1);
    }
    const auto modal = static_cast<std::uint32_t>(x11::atom("_NET_WM_STATE_MODAL"));
    changeProperty(dpy_, window_, x11::atom("_NET_WM_STATE"), XA_ATOM, 32, &modal, 1);

    frame_ = requestFrameExtents(dpy_, window_);
    frameKnown_ = frame_.any() || !wm_;
    monitor_ = workArea(dpy_, primaryMonitor(dpy_));
    area_ = area();
    layOut(frame_);
    fit(frame_);

    face_ = pixel(kFace);
    button_ = pixel(kButton);
    buttonDown_ = pixel(kButtonDown);
    buttonEdge_ = pixel(kButtonEdge);
    caption_ = pixel(kCaption);
    iconColour_ = pixel(icon_ == Icon::critical ? kCritical : kInformation);
    white_ = pixel(kWhite);
    text_ = xftColour(kText);
    captionText_ = xftColour(kCaptionText);
    mapRaised();
  }

  // Renders the whole box into the pixmap and copies it to the window.
  void paint() {
    const int w = layout_.width, h = layout_.height;
    fill(face_, {0, 0, w, h});
    if (layout_.caption.height > 0) {
      fill(caption_, layout_.caption);
      font_.draw(draw_, &captionText_.xft, pixmap_, gc_, detail::scaled(detail::kBoxMargin, dpi_) / 2,
                 (layout_.caption.height - font_.height()) / 2 + font_.ascent(), title_);
    }
    paintIcon();
    for (std::size_t i = 0; i < layout_.lines.size(); ++i)
      font_.draw(draw_, &text_.xft, pixmap_, gc_, layout_.text.x,
                 layout_.text.y + static_cast<int>(i) * layout_.lineHeight + font_.ascent(), layout_.lines[i]);
    const Rect& b = layout_.button;
    bool down = pressedButton_ && overButton_;
    fill(buttonEdge_, b);
    fill(down ? buttonDown_ : button_, {b.x + 1, b.y + 1, b.width - 2, b.height - 2});
    int labelWidth = font_.width(kOk);
    font_.draw(draw_, &text_.xft, pixmap_, gc_, b.x + (b.width - labelWidth) / 2 + (down ? 1 : 0),
               b.y + (b.height - font_.height()) / 2 + font_.ascent() + (down ? 1 : 0), kOk);
    XCopyArea(dpy_, pixmap_, window_, gc_, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, 0);
  }

  void fill(unsigned long colour, const Rect& r) {
    XSetForeground(dpy_, gc_, colour);
    XFillRectangle(dpy_, pixmap_, gc_, r.x, r.y, static_cast<unsigned>(std::max(0, r.width)),
                   static_cast<unsigned>(std::max(0, r.height)));
  }

  // The information icon is a blue disc with a white "i"; the critical one
  // a red disc with a white cross.
  void paintIcon() {
    if (icon_ == Icon::none) return;
    const Rect& r = layout_.icon;
    XSetForeground(dpy_, gc_, iconColour_);
    XFillArc(dpy_, pixmap_, gc_, r.x, r.y, static_cast<unsigned>(r.width), static_cast<unsigned>(r.height), 0,
             360 * 64);
    XSetForeground(dpy_, gc_, white_);
    int cx = r.x + r.width / 2, cy = r.y + r.height / 2;
    auto px = [this](int designed) { return detail::scaled(designed, dpi_); };
    auto upx = [&](int designed) { return static_cast<unsigned>(px(designed)); };
    if (icon_ == Icon::information) {
      XFillArc(dpy_, pixmap_, gc_, cx - px(2), r.y + px(6), upx(5), upx(5), 0, 360 * 64);
      XFillRectangle(dpy_, pixmap_, gc_, cx - px(2), r.y + px(13), upx(5), upx(13));
    } else {
      XSetLineAttributes(dpy_, gc_, upx(4), LineSolid, CapRound, JoinRound);
      XDrawLine(dpy_, pixmap_, gc_, cx - px(7), cy - px(7), cx + px(7), cy + px(7));
      XDrawLine(dpy_, pixmap_, gc_, cx + px(7), cy - px(7), cx - px(7), cy + px(7));
      XSetLineAttributes(dpy_, gc_, 0, LineSolid, CapButt, JoinMiter);
    }
  }

  // The box's own events, and pings to any window of ours.
  bool ours(const xcb_generic_event_t& ev) const {
    return x11::events::window(ev) == static_cast<xcb_window_t>(window_) || isPing(ev) || ownerFrameTold(ev);
  }

  // The owner's window manager tells its frame only now: the run time
  // centres the owner again, and the box, placed over the owner where it
  // was, follows it.
  bool ownerFrameTold(const xcb_generic_event_t& ev) const {
    if (owner_ == None || !run_.event || x11::events::type(ev) != XCB_PROPERTY_NOTIFY) return false;
    const auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(ev);
    return p.window == owner_ && p.atom == x11::atom("_NET_FRAME_EXTENTS");
  }

  static bool dismissKey(KeySym k) { return k == XK_Return || k == XK_KP_Enter || k == XK_space || k == XK_Escape; }

  // The key's symbol in the core keyboard map, as Xlib keeps it.
  KeySym keySym(const xcb_key_press_event_t& key) const {
    XKeyEvent e{};
    e.type = KeyPress;
    e.display = dpy_;
    e.window = key.event;
    e.keycode = key.detail;
    e.state = key.state;
    return XLookupKeysym(&e, 0);
  }

  // Handles the box's events until it is dismissed; other events stay
  // queued for the form's loop.
  void loop() {
    for (bool dismissed = false; !dismissed;) {
      x11::events::Event ev = x11::events::waitFor([this](const xcb_generic_event_t& e) { return ours(e); });
      dismissed = handle(*ev);
    }
    giveFocusBack();
  }

  // One event of the box's; true when it dismisses the box.
  bool handle(const xcb_generic_event_t& ev) {
    if (ownerFrameTold(ev)) {
      run_.event(ev);
      area_ = area();
      fit(frame_);
      return false;
    }
    switch (x11::events::type(ev)) {
      case XCB_EXPOSE:
        if (reinterpret_cast<const xcb_expose_event_t&>(ev).count == 0) paint();
        return false;
      case XCB_MAP_NOTIFY: mapped(); return false;
      case XCB_PROPERTY_NOTIFY: {
        const auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(ev);
        if (p.state != XCB_PROPERTY_NEW_VALUE) return false;
        if (p.atom == x11::atom("WM_STATE")) showIfIconic();
        if (p.atom == x11::atom("_NET_FRAME_EXTENTS") && !frameKnown_) frameTold();
        return false;
      }
      case XCB_KEY_PRESS: {
        const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(ev);
        if (dismissKey(keySym(key))) pressedKey_ = key.detail;
        return false;
      }
      case XCB_KEY_RELEASE:
        return pressedKey_ != 0 && reinterpret_cast<const xcb_key_release_event_t&>(ev).detail == pressedKey_;
      case XCB_FOCUS_OUT: pressedKey_ = 0; return false;
      case XCB_BUTTON_PRESS:
      case XCB_MOTION_NOTIFY:
      case XCB_BUTTON_RELEASE: return pointer(ev);
      case XCB_CLIENT_MESSAGE:
        if (x11::events::window(ev) == window_ && isDeleteRequest(ev)) return true;
        answerPing(dpy_, ev);
        return false;
      case XCB_DESTROY_NOTIFY:
        // Another client destroyed the box (xdotool windowclose, say): it
        // counts as dismissed, and the window is not destroyed again.
        if (x11::events::sent(ev) || reinterpret_cast<const xcb_destroy_notify_event_t&>(ev).window != window_)
          return false;
        window_ = None;
        return true;
      default: return false;
    }
  }

  // The window manager has said how big its frame is, after the box was
  // laid out without it: laid out and centred again.
  void frameTold() {
    const Extents frame = frameExtents(dpy_, window_);
    if (!frame.any() && wm_) return;  // not yet: the manager sets it later
    frameKnown_ = true;
    frame_ = frame;
    const int width = layout_.width, height = layout_.height;
    layOut(frame);
    fit(frame);
    if (layout_.width != width || layout_.height != height) paint();
  }

  // The box is on screen: laid out and centred again if its frame came
  // only with the map, and given the keyboard when no window manager will.
  void mapped() {
    if (!frameKnown_) frameTold();
    if (!wm_) {
      x11::ErrorTrap trap(dpy_);
      xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, static_cast<xcb_window_t>(window_), XCB_CURRENT_TIME);
      trap.sync();
    }
  }

  // A box minimised (by a window manager that offers it whatever the box's
  // hints say, or with its owner) asks to be shown again: the program waits
  // for it, and nothing else of it may be on screen to bring it back.
  void showIfIconic() {
    const std::vector<long> state = readProperty32(dpy_, window_, "WM_STATE", x11::atom("WM_STATE"));
    if (state.empty() || state[0] != IconicState) return;
    x11::ErrorTrap trap(dpy_);
    mapRaised();
    trap.sync();
  }

  // OK is drawn pressed while the first button, pressed on it, is held with
  // the pointer over it; released there, it dismisses the box.
  bool pointer(const xcb_generic_event_t& ev) {
    // Press, release and motion events lay out the same fields.
    const auto& p = reinterpret_cast<const xcb_button_press_event_t&>(ev);
    const bool onButton = layout_.button.contains(p.event_x, p.event_y);
    switch (x11::events::type(ev)) {
      case XCB_BUTTON_PRESS:
        if (p.detail == XCB_BUTTON_INDEX_1 && onButton) {
          pressedButton_ = overButton_ = true;
          paint();
        }
        return false;
      case XCB_MOTION_NOTIFY:
        if (pressedButton_ && onButton != overButton_) {
          overButton_ = onButton;
          paint();
        }
        return false;
      case XCB_BUTTON_RELEASE:
        if (p.detail != XCB_BUTTON_INDEX_1 || !pressedButton_) return false;
        pressedButton_ = overButton_ = false;
        if (!onButton) paint();
        return onButton;
      default: return false;
    }
  }

  // Hands the keyboard back to the owner when nobody else will.
  void giveFocusBack() {
    if (wm_ || owner_ == None) return;
    x11::ErrorTrap trap(dpy_);
    if (ownerViewable())
      xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, static_cast<xcb_window_t>(owner_), XCB_CURRENT_TIME);
    trap.sync();
  }

  static constexpr std::u32string_view kOk = U"OK";

  Display* dpy_;
  xcb_connection_t* c_ = x11::xcb();
  int screen_;
  Window owner_;
  std::u32string prompt_, title_;
  std::string titleUtf8_;
  Icon icon_;
  bool wm_;
  double dpi_;  // Xft.dpi: the font and the layout follow it
  BoxVisual look_;
  Font font_;
  Rect monitor_, area_;  // the primary monitor's work area; where to centre
  bool frameKnown_ = false;
  Extents frame_;  // the box's frame, as last told
  Owner run_;
  detail::BoxLayout layout_;
  Window window_ = None;
  std::optional<WindowIcon> windowIcon_;
  Pixmap pixmap_ = None;
  GC gc_ = nullptr;
  XftDraw* draw_ = nullptr;
  std::vector<unsigned long> pixels_;
  unsigned long face_ = 0, button_ = 0, buttonDown_ = 0, buttonEdge_ = 0, caption_ = 0, iconColour_ = 0, white_ = 0;
  TextColour text_, captionText_;
  unsigned int pressedKey_ = 0;
  bool pressedButton_ = false, overButton_ = false;
};

}  // namespace

int showMessageBox(Display* dpy, Window owner, std::u16string_view prompt, int style, std::u16string_view title,
                   const std::string& className, const std::vector<IconImage>& icons, const Owner& run) {
  MessageBox box(dpy, owner, prompt, style, title, run);
  box.run(className, icons);
  return vbOK;
}

}  // namespace rt::x11detail
