// The headless backend: windows are records in a map, handed out under
// distinct fake ids; the test raises the events through Headless, message
// boxes are recorded and answered OK at once.

#include "platform/runtime/headless.h"

#include <map>
#include <utility>

namespace rt {

class HeadlessBackend final : public Backend {
 public:
  using Backend::events;  // Headless raises the test's events through it

  struct Window {
    HWND parent = 0;
    Headless::Geometry geometry{};
    bool form = false;
    bool shown = false;
  };

  // The resolution designs are made for, so that their lengths come out as
  // designed: 15 twips to the pixel.
  double resolution() override { return 96; }

  HWND createForm(const FormDesign& design) override {
    HWND id = nextId();
    windows_[id] = Window{0, {0, 0, design.clientWidth, design.clientHeight, false}, true, false};
    return id;
  }

  HWND createPicture(HWND parent, const PictureDesign& d) override {
    HWND id = nextId();
    windows_[id] = Window{parent, {d.left, d.top, d.width, d.height, false}, false, false};
    return id;
  }

  void destroyWindow(HWND window) override {
    std::erase_if(windows_, [&](const auto& w) { return w.first == window || w.second.parent == window; });
  }

  void clientSize(HWND form, int& width, int& height) override {
    auto it = windows_.find(form);
    width = it == windows_.end() ? 0 : it->second.geometry.width;
    height = it == windows_.end() ? 0 : it->second.geometry.height;
  }

  void setSize(HWND control, int width, int height) override {
    auto it = windows_.find(control);
    if (it == windows_.end()) return;
    it->second.geometry.width = width;
    it->second.geometry.height = height;
    updateVisible(it->second);
  }

  // The form is "mapped": Resize, then Paint of each of its controls, in the
  // order they were created, as the X backend delivers them.
  void showCentred(HWND form) override {
    auto it = windows_.find(form);
    if (it == windows_.end()) return;
    it->second.shown = true;
    for (auto& [id, w] : windows_)
      if (w.parent == form) w.shown = true;
    for (auto& [id, w] : windows_) updateVisible(w);
    events().resize(form);
    for (HWND id : childrenOf(form)) events().paint(id);
  }

  int messageBox(HWND owner, std::u16string_view prompt, int style, std::u16string_view title) override {
    RecordedMessage m{owner, std::u16string(prompt), style, std::u16string(title)};
    if (hook_) hook_(m);
    messages_.push_back(std::move(m));
    return vbOK;
  }

  std::u16string appPath() override { return appPath_; }

  // The test raises events itself; there is nothing to wait for.
  void loop() override {}

  std::vector<HWND> childrenOf(HWND parent) const {
    std::vector<HWND> out;
    for (const auto& [id, w] : windows_)
      if (w.parent == parent) out.push_back(id);
    return out;
  }

  std::map<HWND, Window> windows_;
  std::vector<RecordedMessage> messages_;
  std::function<void(const RecordedMessage&)> hook_;
  std::u16string appPath_ = u"/opt/brackenfell";

 private:
  static void updateVisible(Window& w) {
    w.geometry.visible = w.shown && w.geometry.width > 0 && w.geometry.height > 0;
  }
  // Ids look like X ids (a client's resource base plus a counter), so code
  // that mixes them up with small integers shows it.
  HWND nextId() { return next_++; }
  HWND next_ = 0x00600001;
};

Headless::Headless() : backend_(new HeadlessBackend), runtime_(std::unique_ptr<Backend>(backend_)) {}

Headless::~Headless() = default;

void Headless::start(Form& form) {
  form_ = &form;
  runtime_.start(form);
}

void Headless::resize(int width, int height) {
  if (!form_) return;
  auto it = backend_->windows_.find(form_->hWnd());
  if (it == backend_->windows_.end()) return;
  auto& g = it->second.geometry;
  if (g.width == width && g.height == height) return;
  g.width = width;
  g.height = height;
  backend_->events().resize(form_->hWnd());
}

void Headless::paint(HWND control) { backend_->events().paint(control); }

void Headless::close() {
  if (form_) backend_->events().close(form_->hWnd());
}

const std::vector<RecordedMessage>& Headless::messages() const { return backend_->messages_; }

void Headless::clearMessages() { backend_->messages_.clear(); }

void Headless::setAppPath(std::u16string path) { backend_->appPath_ = std::move(path); }

Headless::Geometry Headless::geometry(HWND window) const {
  auto it = backend_->windows_.find(window);
  return it == backend_->windows_.end() ? Geometry{0, 0, 0, 0, false} : it->second.geometry;
}

bool Headless::exists(HWND window) const { return backend_->windows_.count(window) != 0; }

void Headless::onMessageBox(std::function<void(const RecordedMessage&)> hook) { backend_->hook_ = std::move(hook); }

}  // namespace rt
