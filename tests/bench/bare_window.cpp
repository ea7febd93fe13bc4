// kestrow_bare_window: the baseline for the gadget's running cost, an empty
// black borderless Qt window and nothing else (no timer, no threads of its
// own). With --text it also draws one line of green text once, so that the
// font machinery (font file, shaping, rasteriser) is loaded as in any window
// that shows text: the figure that separates the cost of text from the
// gadget's own.
//
// Usage: kestrow_bare_window [--text] [WIDTH HEIGHT]   (186 x 106 by default)
#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QWidget>

#include <cstdlib>
#include <cstring>

namespace {

class Bare : public QWidget {
public:
    explicit Bare(bool text) : QWidget(nullptr, Qt::FramelessWindowHint), text_(text) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        if (text_) {
            p.setPen(Qt::green);
            p.drawText(2, height() - 3, "Status: 0123456789");
        }
    }

private:
    bool text_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int first = 1;
    const bool text = argc > 1 && std::strcmp(argv[1], "--text") == 0;
    if (text) first = 2;
    int w = 186, h = 106;
    if (argc == first + 2) {
        w = std::atoi(argv[first]);
        h = std::atoi(argv[first + 1]);
    } else if (argc != first) {
        return 2;
    }
    if (w < 1 || w > 4096 || h < 1 || h > 4096) return 2;
    Bare win(text);
    win.setWindowTitle("kestrow-bare");
    win.setAttribute(Qt::WA_OpaquePaintEvent);
    win.setFixedSize(w, h);
    win.show();
    return app.exec();
}
