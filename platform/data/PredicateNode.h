#pragma once
// The parsed form of an NSPredicate, shared by the in-memory evaluation and the store's SQL.
#include "platform/data/CoreData.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

struct NSPredicate::Node {
  enum Kind { Const, Not, And, Or, Compare };
  enum class Op { Lt, Le, Gt, Ge, Eq, Ne };
  Kind kind = Const;
  bool constant = true;
  std::string key;
  Op op = Op::Eq;
  Value value;
  std::vector<std::unique_ptr<Node>> children;

  bool compare(const Value& lhs) const;
  bool evaluate(const std::function<Value(std::string_view)>& lookup) const;
  void keys(std::vector<std::string>& out) const;
};

}  // namespace platform
