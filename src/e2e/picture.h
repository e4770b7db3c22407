#pragma once
// The pixels of a PNG as WebDriver returns them, decoded by gdk-pixbuf, so a test can read
// the colour the window drew at a point rather than only what the page's styles say.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>
#include <vector>

namespace tarnwick::e2e {

struct Rgb {
  int r = 0, g = 0, b = 0;
  // Perceived lightness, 0 (black) to 255 (white).
  int luma() const { return (299 * r + 587 * g + 114 * b) / 1000; }
};

class Picture {
 public:
  explicit Picture(const std::string& png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return;
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pb && gdk_pixbuf_get_bits_per_sample(pb) == 8) {
      width_ = gdk_pixbuf_get_width(pb);
      height_ = gdk_pixbuf_get_height(pb);
      stride_ = gdk_pixbuf_get_rowstride(pb);
      channels_ = gdk_pixbuf_get_n_channels(pb);
      const guchar* data = gdk_pixbuf_read_pixels(pb);
      bytes_.assign(data, data + static_cast<size_t>(stride_) * (height_ - 1) + static_cast<size_t>(width_) * channels_);
    }
    g_object_unref(loader);
  }
  int width() const { return width_; }
  int height() const { return height_; }
  // The colour at (x, y); black outside the picture.
  Rgb at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
    const unsigned char* p = bytes_.data() + static_cast<size_t>(y) * stride_ + static_cast<size_t>(x) * channels_;
    return {p[0], p[1], p[2]};
  }

 private:
  int width_ = 0, height_ = 0, stride_ = 0, channels_ = 0;
  std::vector<unsigned char> bytes_;
};

}  // namespace tarnwick::e2e
