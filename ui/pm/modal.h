// The bookkeeping of the layer's modal loops (dialogs, message boxes, the font
// chooser, drags): which are running, innermost last, and how to end each.
// Plain C++, no Qt: the loops themselves run elsewhere in ui/pm/.
#pragma once

#include <functional>
#include <vector>

namespace winsys {

struct ModalLoop {
  int token;                  // what ModalPush gave out
  std::function<void()> end;  // asks the loop to return; it returns later
};

struct ModalStack {
  std::vector<ModalLoop> loops;  // running loops, outermost first
  int next_token = 1;
};

// Registers a running modal loop and how to end it; returns its token.
int ModalPush(ModalStack* s, std::function<void()> end);
// Forgets the loop of `token`; true when no modal loop runs any more.
bool ModalPop(ModalStack* s, int token);
// True while some modal loop runs.
bool ModalActive(const ModalStack& s);
// Asks every running loop to end, innermost first. An `end` may push or pop
// loops meanwhile: those that were running when this was called are asked.
void ModalEndAll(const ModalStack& s);

}  // namespace winsys
