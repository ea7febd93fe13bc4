// The modal-loop bookkeeping (see modal.h).
#include "ui/pm/modal.h"

#include <algorithm>
#include <utility>

namespace winsys {

int ModalPush(ModalStack* s, std::function<void()> end) {
  int token = s->next_token++;
  s->loops.push_back(ModalLoop{token, std::move(end)});
  return token;
}

bool ModalPop(ModalStack* s, int token) {
  s->loops.erase(std::remove_if(s->loops.begin(), s->loops.end(),
                                [token](const ModalLoop& l) { return l.token == token; }),
                 s->loops.end());
  return s->loops.empty();
}

bool ModalActive(const ModalStack& s) { return !s.loops.empty(); }

void ModalEndAll(const ModalStack& s) {
  // A copy: ending a loop may change the stack under us.
  std::vector<ModalLoop> loops = s.loops;
  for (auto it = loops.rbegin(); it != loops.rend(); ++it)
    it->end();
}

}  // namespace winsys
