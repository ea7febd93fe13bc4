// Draws Kestrow's icon (a black panel with two green rate bars and three
// status lights) as PNG files of the usual sizes. Run once by hand:
//   g++ -std=c++20 -fPIC draw-icon.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/draw-icon
//   QT_QPA_PLATFORM=offscreen /tmp/draw-icon .
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

static void Draw(int size, const QString& path) {
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 64.0, size / 64.0);
  const QColor green(0, 230, 0), dim(0, 110, 0);
  QPainterPath body;
  body.addRoundedRect(QRectF(3, 5, 58, 54), 8, 8);
  p.fillPath(body, QColor(8, 8, 8));
  p.setPen(QPen(QColor(150, 150, 150), 2.5));
  p.drawPath(body);
  // three status lights
  for (int i = 0; i < 3; i++) {
    p.setPen(Qt::NoPen);
    p.setBrush(i < 2 ? green : dim);
    p.drawEllipse(QPointF(14 + i * 9, 16), 3.2, 3.2);
  }
  // two rate bars: outline and fill
  const double fills[2] = {0.78, 0.46};
  for (int i = 0; i < 2; i++) {
    QRectF bar(10, 28 + i * 14, 44, 8);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(green, 2));
    p.drawRect(bar);
    p.fillRect(QRectF(bar.x() + 2, bar.y() + 2, (bar.width() - 4) * fills[i], bar.height() - 4), green);
  }
  p.end();
  img.save(path);
}

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  for (int s : {16, 24, 32, 48, 64, 128, 256}) Draw(s, QStringLiteral("%1/kestrow-%2.png").arg(dir).arg(s));
  return 0;
}
