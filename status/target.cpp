// The router a reader watches.
#include "status/target.h"

#include <cstring>

#include "status/reach.h"

bool RouterTargetSet(RouterTarget* t, const char* address, const char* password) {
  TargetAddress a;
  TargetPassword p;
  // Both go into locals first, so a password that is too long cannot leave a new address beside
  // the old password.
  if (!a.Set(address) || !p.Set(password)) return false;
  std::lock_guard<std::mutex> lock(t->lock);
  t->address = a;
  t->password = p;
  return true;
}

TargetAddress RouterTargetAddress(RouterTarget* t) {
  TargetAddress a;
  {
    std::lock_guard<std::mutex> lock(t->lock);
    a = t->address;
  }
  // Trims the copy, outside the lock; the stored address keeps its white space.
  TrimAddress(a.text, sizeof a.text);
  return a;
}

TargetPassword RouterTargetPassword(RouterTarget* t) {
  std::lock_guard<std::mutex> lock(t->lock);
  // The result is copied out before the guard unlocks.
  return t->password;
}

bool RouterTargetSetUser(RouterTarget* t, const char* user) {
  TargetUser u;
  if (!u.Set(user)) return false;
  std::lock_guard<std::mutex> lock(t->lock);
  t->user = u;
  return true;
}

TargetUser RouterTargetUser(RouterTarget* t) {
  std::lock_guard<std::mutex> lock(t->lock);
  return t->user;
}

void RouterTargetSetDefinition(RouterTarget* t, std::shared_ptr<const RouterDef> def) {
  std::lock_guard<std::mutex> lock(t->lock);
  t->def = std::move(def);
}

std::shared_ptr<const RouterDef> RouterTargetDefinition(RouterTarget* t) {
  std::lock_guard<std::mutex> lock(t->lock);
  return t->def;
}

void RouterTargetSetKeyFile(RouterTarget* t, const std::string& path) {
  auto kept = std::make_shared<const std::string>(path);
  std::lock_guard<std::mutex> lock(t->lock);
  t->key_file = std::move(kept);
}

std::shared_ptr<const std::string> RouterTargetKeyFile(RouterTarget* t) {
  std::lock_guard<std::mutex> lock(t->lock);
  return t->key_file;
}
