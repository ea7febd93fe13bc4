// Counts the events of one type that reach the objects it is installed on
// (paints, a window's ticks as timer events, hides).
#pragma once

#include <QEvent>
#include <QObject>

class EventCounter : public QObject {
 public:
  explicit EventCounter(QEvent::Type type) : type_(type) {}
  int count = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == type_) count++;
    return false;
  }

 private:
  QEvent::Type type_;
};
