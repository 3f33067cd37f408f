// The certificate as a PDF, laid out with pango on cairo (A4, DejaVu fonts embedded as subsets),
// and the fingerprint's SHA-256: the plugin calrec opens for `certificate` alone.
#include <cairo-pdf.h>
#include <cairo.h>
#include <openssl/evp.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "certificate_plugin.h"

namespace kv::calrec {

namespace {

using records::Certificate;
using records::CertificateSection;
using records::CertificateTable;

// A4 in points, and the margins.
constexpr double kPageWidth = 595.28;
// kTop and kBottom each keep 16 points clear for the running head and foot: the body runs from y
// 58 to 783.89, and kWidth is 595.28 − 84 = 511.28 points.
constexpr double kPageHeight = 841.89;
constexpr double kMargin = 42;
constexpr double kTop = kMargin + 16;                    // below the running head
constexpr double kBottom = kPageHeight - kMargin - 16;  // above the running foot
constexpr double kWidth = kPageWidth - 2 * kMargin;
constexpr double kPad = 2.5;

// Pango font descriptions are freed with their own function, not g_object_unref, hence this
// deleter separate from ObjectUnref.
struct FontDeleter {
  void operator()(PangoFontDescription* f) const { pango_font_description_free(f); }
};
using Font = std::unique_ptr<PangoFontDescription, FontDeleter>;

struct ObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
using Layout = std::unique_ptr<PangoLayout, ObjectUnref>;

// Lays the certificate out page by page; with `draw` false it only counts the pages.
class Pages {
 public:
  // context_ is declared before the fonts, so it is built first; Make is static and needs no
  // context. Passing the same `cr` type in both passes gives identical metrics.
  Pages(cairo_t* cr, const Certificate& c, bool draw, int total)
      : cr_(cr), c_(c), draw_(draw), total_(total), context_(pango_cairo_create_context(cr)),
        body_(Make("DejaVu Sans 9")), bold_(Make("DejaVu Sans Bold 9")), heading_(Make("DejaVu Sans Bold 12")),
        title_(Make("DejaVu Sans Bold 17")), small_(Make("DejaVu Sans 8")), mono_(Make("DejaVu Sans Mono 9.5")) {
    // Font sizes in points, as cairo's PDF units are.
    pango_cairo_context_set_resolution(context_.get(), 72);
  }

  // The returned page_ is the page count; the counting pass (draw_ false) hands it back as `total`
  // for the drawing pass.
  int Run() {
    Begin();
    Text(c_.title, title_.get(), 0, kWidth, 0.0);
    y_ += Height(c_.title, title_.get(), kWidth) + 4;
    if (!c_.warning.empty()) {
      const std::string warning = "Not a finished calibration: " + c_.warning;
      SetColour(0.65, 0, 0);
      Text(warning, heading_.get(), 0, kWidth, 0.0);
      SetColour(0, 0, 0);
      y_ += Height(warning, heading_.get(), kWidth) + 4;
    }
    for (const CertificateSection& s : c_.sections) Section(s);
    y_ += 8;
    Paragraph(c_.footer, small_.get());
    Finish();
    return page_;
  }

 private:
  static Font Make(const char* description) { return Font(pango_font_description_from_string(description)); }

  // The width is converted to Pango units (PANGO_SCALE). WORD_CHAR breaks at words but falls back
  // to characters, so a long unbroken run such as a hex fingerprint still wraps.
  Layout MakeLayout(const std::string& text, const PangoFontDescription* font, double width) const {
    Layout layout(pango_layout_new(context_.get()));
    pango_layout_set_font_description(layout.get(), font);
    pango_layout_set_width(layout.get(), static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
    return layout;
  }

  // A fresh layout is built only to be measured. Measuring happens in both passes, so y_ and the
  // page breaks come out the same whether or not anything is drawn.
  double Height(const std::string& text, const PangoFontDescription* font, double width) const {
    int w = 0, h = 0;
    pango_layout_get_size(MakeLayout(text, font, width).get(), &w, &h);
    return static_cast<double>(h) / PANGO_SCALE;
  }

  // Draws at the current y, `x` from the left margin.
  void Text(const std::string& text, const PangoFontDescription* font, double x, double width, double dy) {
    if (!draw_) return;
    const Layout layout = MakeLayout(text, font, width);
    cairo_move_to(cr_, kMargin + x, y_ + dy);
    pango_cairo_show_layout(cr_, layout.get());
  }

  void SetColour(double r, double g, double b) {
    if (draw_) cairo_set_source_rgb(cr_, r, g, b);
  }

  // page_ is incremented even when not drawing, which is how pages are counted. The head is drawn
  // at kMargin by moving y_ temporarily, and y_ is then restored to kTop.
  void Begin() {
    ++page_;
    y_ = kTop;
    if (!draw_) return;
    SetColour(0.3, 0.3, 0.3);
    const std::string head = "Calibration certificate · record " + c_.recordId;
    const double saved = y_;
    y_ = kMargin;
    Text(head, small_.get(), 0, kWidth, 0);
    y_ = saved;
    SetColour(0, 0, 0);
  }

  // The foot sits at 841.89 − 42 − 9 = 790.89 and shows the fingerprint's first 16 characters. "of
  // M" uses total_, which is only meaningful in the drawing pass. cairo_show_page ends the page.
  void Finish() {
    if (!draw_) return;
    SetColour(0.3, 0.3, 0.3);
    const std::string foot = "Fingerprint " + c_.fingerprint.substr(0, 16) + "…   page " + std::to_string(page_) +
                             " of " + std::to_string(total_);
    const double saved = y_;
    y_ = kPageHeight - kMargin - 9;
    Text(foot, small_.get(), 0, kWidth, 0);
    y_ = saved;
    SetColour(0, 0, 0);
    cairo_show_page(cr_);
  }

  // Room for `height` more points on this page, else the next page.
  void Room(double height) {
    // Example: with y_ at 770 and height 20, 790 > 783.89, so the page is closed and the content
    // starts the next page at y 58.
    if (y_ + height <= kBottom) return;
    Finish();
    Begin();
  }

  void Paragraph(const std::string& text, const PangoFontDescription* font) {
    const double h = Height(text, font, kWidth);
    Room(h);
    Text(text, font, 0, kWidth, 0);
    y_ += h + 3;
  }

  void Section(const CertificateSection& s) {
    // A heading stays with what follows it.
    const double headingHeight = Height(s.heading, heading_.get(), kWidth) + 4;
    // Reserving 30 points beyond the heading means the heading moves to the next page unless some
    // content can follow it on this one.
    Room(headingHeight + 30);
    y_ += 6;
    Text(s.heading, heading_.get(), 0, kWidth, 0);
    y_ += headingHeight;
    // The label column is 22% of 511.28, i.e. about 112.5 points; values take the remaining width.
    const double labelWidth = kWidth * 0.22;
    for (const auto& [label, value] : s.fields) {
      const PangoFontDescription* font = label == "SHA-256" ? mono_.get() : body_.get();
      // A field's height is the taller of its label and its value, plus 3 points of spacing, and
      // the whole pair moves to a new page together.
      const double h = std::max(Height(label, bold_.get(), labelWidth - kPad), Height(value, font, kWidth - labelWidth)) + 3;
      Room(h);
      SetColour(0.3, 0.3, 0.3);
      Text(label, body_.get(), 0, labelWidth - kPad, 0);
      SetColour(0, 0, 0);
      Text(value, font, labelWidth, kWidth - labelWidth, 0);
      y_ += h;
    }
    if (s.table) Table(*s.table);
    for (const auto& p : s.paragraphs) Paragraph(p, small_.get());
  }

  // Table widths are fractions of kWidth, and cells beyond the last width are ignored. Example: a
  // 0.25 column is 127.82 points wide and its text wraps at 122.82; each row gets kPad above and
  // below.
  double RowHeight(const std::vector<std::string>& cells, const CertificateTable& t, const PangoFontDescription* font) const {
    double h = 0;
    for (std::size_t i = 0; i < cells.size() && i < t.widths.size(); ++i) {
      h = std::max(h, Height(cells[i], font, t.widths[i] * kWidth - 2 * kPad));
    }
    return h + 2 * kPad;
  }

  void Row(const std::vector<std::string>& cells, const CertificateTable& t, const PangoFontDescription* font, bool header) {
    const double h = RowHeight(cells, t, font);
    double x = 0;
    for (std::size_t i = 0; i < cells.size() && i < t.widths.size(); ++i) {
      const double w = t.widths[i] * kWidth;
      if (draw_) {
        // The header cell is filled grey with fill_preserve, which keeps the rectangle path so the
        // following stroke can draw its border.
        cairo_rectangle(cr_, kMargin + x, y_, w, h);
        if (header) {
          cairo_set_source_rgb(cr_, 0.92, 0.92, 0.92);
          cairo_fill_preserve(cr_);
        }
        cairo_set_source_rgb(cr_, 0.55, 0.55, 0.55);
        cairo_set_line_width(cr_, 0.5);
        cairo_stroke(cr_);
        cairo_set_source_rgb(cr_, 0, 0, 0);
      }
      // The cell text is inset by kPad from the cell's left and top edges (dy = kPad).
      Text(cells[i], font, x + kPad, w - 2 * kPad, kPad);
      x += w;
    }
    y_ += h;
  }

  // Rows never split; the header comes again on each page the table reaches.
  void Table(const CertificateTable& t) {
    const double headerHeight = RowHeight(t.header, t, bold_.get());
    // The header and the first row must fit together, so a header never stands alone at the foot
    // of a page.
    Room(headerHeight + (t.rows.empty() ? 0 : RowHeight(t.rows.front(), t, body_.get())));
    Row(t.header, t, bold_.get(), true);
    for (const auto& row : t.rows) {
      const double h = RowHeight(row, t, body_.get());
      // A row that would cross kBottom starts a new page, and the header is repeated there before
      // the row is drawn.
      if (y_ + h > kBottom) {
        Finish();
        Begin();
        Row(t.header, t, bold_.get(), true);
      }
      Row(row, t, body_.get(), false);
    }
    y_ += 4;
  }

  cairo_t* cr_;
  // Only a reference is held, so the Certificate must outlive this Pages object.
  const Certificate& c_;
  bool draw_;
  int total_;
  std::unique_ptr<PangoContext, ObjectUnref> context_;
  Font body_, bold_, heading_, title_, small_, mono_;
  double y_ = kTop;
  int page_ = 0;
};

// This is the cairo write callback for in-memory output: the closure is the std::string* given
// when the surface was created, and each chunk is appended to it.
cairo_status_t Append(void* bytes, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(bytes)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The document is laid out twice, first to count the pages and then to draw them with the total,
// so both passes must use the same layout code.
std::string WritePdf(const Certificate& c, const std::string& mark, const std::string& path, std::string* bytes) {
  // First the pages counted on a scratch surface, then drawn with "page N of M".
  int total = 0;
  {
    // A PDF surface that writes nowhere: the same text metrics as the one that is kept.
    cairo_surface_t* scratch = cairo_pdf_surface_create_for_stream(nullptr, nullptr, kPageWidth, kPageHeight);
    cairo_t* cr = cairo_create(scratch);
    total = Pages(cr, c, false, 0).Run();
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
  }
  // An empty path sends the PDF into `bytes` through Append; otherwise cairo writes the named file
  // itself.
  cairo_surface_t* surface = path.empty() ? cairo_pdf_surface_create_for_stream(Append, bytes, kPageWidth, kPageHeight)
                                          : cairo_pdf_surface_create(path.c_str(), kPageWidth, kPageHeight);
  const std::string target = path.empty() ? std::string("the PDF") : path;
  // A surface that cannot be created (for example, an unopenable path) reports its error here,
  // before any drawing is attempted.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    const std::string why = cairo_status_to_string(cairo_surface_status(surface));
    cairo_surface_destroy(surface);
    return "cannot write " + target + ": " + why;
  }
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, c.title.c_str());
  // The mark is stored as the PDF's Subject metadata.
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_SUBJECT, mark.c_str());
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "kv61730cal calrec");
  cairo_t* cr = cairo_create(surface);
  Pages(cr, c, true, total).Run();
  cairo_destroy(cr);
  // finish() flushes all remaining output, so write errors only become visible in the status read
  // after it.
  cairo_surface_finish(surface);
  const cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) return "cannot write " + target + ": " + cairo_status_to_string(status);
  return "";
}

// EVP_Digest hashes in one call; for SHA-256 `length` becomes 32, giving 64 hex digits. The 3-byte
// buffer holds two digits plus the terminating NUL.
std::string Sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

// A namespace-scope object, so the pointer handed out stays valid for as long as the library
// remains loaded.
const CertificatePlugin kPlugin{kCertificatePluginVersion, Sha256, WritePdf};

}  // namespace

}  // namespace kv::calrec

// extern "C" and default visibility keep this name unmangled and exported, which lets the loader's
// dlsym find it.
extern "C" __attribute__((visibility("default"))) const kv::calrec::CertificatePlugin* kv_certificate_plugin() {
  return &kv::calrec::kPlugin;
}
