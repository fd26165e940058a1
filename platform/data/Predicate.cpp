// NSPredicate: a small parser for the comparison formats the app writes, and evaluation in memory.
// The store translates the same tree into a WHERE clause with bound parameters (Store.cpp).
#include "platform/data/CoreData.h"
#include "platform/data/PredicateNode.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// Turns a format string and its arguments into a tree of nodes by recursive descent, then answers
// that tree against values fetched by key. Control runs from parse through orExpr, andExpr and
// notExpr down to comparison, so the deeper the function, the tighter its operator binds. These
// functions share one cursor, one argument index and one error text, and a null or false result
// means the text has been set. Evaluation walks the finished tree through a lookup callback,
// leaving the source of the values to the caller. Comparisons follow fixed rules for nulls and
// mixed types, which the store's SQL has to match.
struct Parser {
  std::string_view s;
  const std::vector<Value>& args;
  // Stays at or below s.size(), which keeps s.substr(pos) from throwing and the unsigned s.size()
  // - pos in eatWord from wrapping.
  size_t pos = 0;
  size_t argIndex = 0;
  std::string error;

  void skip() {
    while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
  }
  // Skips white space even when the token does not match, and has no word boundary check, so it
  // suits symbols; words go through eatWord.
  bool eat(std::string_view tok) {
    skip();
    if (s.substr(pos, tok.size()) == tok) {
      pos += tok.size();
      return true;
    }
    return false;
  }
  // A word token (AND, OR, NOT) that is not the start of a longer identifier.
  bool eatWord(std::string_view word) {
    // The word must be passed in capitals, since just the input is upper-cased: "or" matches OR,
    // while "order" is refused because a letter follows.
    skip();
    if (s.size() - pos < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(s[pos + i])) != word[i]) return false;
    size_t end = pos + word.size();
    if (end < s.size() && (std::isalnum(static_cast<unsigned char>(s[end])) || s[end] == '_')) return false;
    pos = end;
    return true;
  }
  bool fail(std::string message) {
    // The first failure wins, so a caller that fails in turn cannot hide the innermost cause. The
    // constant false lets callers return the call directly.
    if (error.empty()) error = std::move(message) + " at offset " + std::to_string(pos);
    return false;
  }
  // Chains group to the left: a OR b OR c becomes Or(Or(a, b), c). Each And and Or node gets
  // exactly two children, which evaluate and the store's whereClause index without checking.
  std::unique_ptr<NSPredicate::Node> orExpr() {
    auto left = andExpr();
    while (left) {
      if (!(eat("||") || eatWord("OR"))) break;
      auto right = andExpr();
      if (!right) return nullptr;
      auto n = std::make_unique<NSPredicate::Node>();
      n->kind = NSPredicate::Node::Or;
      n->children.push_back(std::move(left));
      n->children.push_back(std::move(right));
      left = std::move(n);
    }
    return left;
  }
  // Takes its operands before orExpr sees an OR, so x = 1 OR y = 2 AND z = 3 parses as Or(x,
  // And(y, z)).
  std::unique_ptr<NSPredicate::Node> andExpr() {
    auto left = notExpr();
    while (left) {
      if (!(eat("&&") || eatWord("AND"))) break;
      auto right = notExpr();
      if (!right) return nullptr;
      auto n = std::make_unique<NSPredicate::Node>();
      n->kind = NSPredicate::Node::And;
      n->children.push_back(std::move(left));
      n->children.push_back(std::move(right));
      left = std::move(n);
    }
    return left;
  }
  std::unique_ptr<NSPredicate::Node> notExpr() {
    skip();
    // A "!" followed by "=" is left alone, as it belongs to "!=". The operand is another notExpr,
    // not an andExpr, so NOT a = 1 AND b = 2 negates the first comparison alone.
    if (eatWord("NOT") || (pos < s.size() && s[pos] == '!' && (pos + 1 >= s.size() || s[pos + 1] != '=') && eat("!"))) {
      auto inner = notExpr();
      if (!inner) return nullptr;
      auto n = std::make_unique<NSPredicate::Node>();
      n->kind = NSPredicate::Node::Not;
      n->children.push_back(std::move(inner));
      return n;
    }
    // Parentheses restart at the loosest level and leave no node of their own; the shape of the
    // tree keeps the grouping.
    if (eat("(")) {
      auto inner = orExpr();
      if (!inner) return nullptr;
      if (!eat(")")) {
        fail("expected )");
        return nullptr;
      }
      return inner;
    }
    // Tried before comparison, where key would take these words for an attribute name and then
    // fail for want of an operator.
    for (bool truth : {true, false}) {
      if (eatWord(truth ? "TRUEPREDICATE" : "FALSEPREDICATE")) {
        auto n = std::make_unique<NSPredicate::Node>();
        n->kind = NSPredicate::Node::Const;
        n->constant = truth;
        return n;
      }
    }
    return comparison();
  }
  std::optional<Value> nextArg() {
    if (argIndex >= args.size()) {
      fail("missing argument");
      return std::nullopt;
    }
    // Arguments are used in the order their placeholders stand in the text; parse later checks
    // that none is left over.
    return args[argIndex++];
  }
  // %f, %d, %@ ... : the next argument.
  bool formatArg(Value& out, bool& isKey) {
    // Length modifiers are skipped, so %lld is read as %d. The letter does not convert or check
    // the argument, which keeps its own type; %K alone demands a string. Without a "%" it returns
    // false and sets no error, so callers look for the sign first.
    isKey = false;
    if (!eat("%")) return false;
    size_t start = pos;
    while (pos < s.size() && (s[pos] == 'l' || s[pos] == 'h' || s[pos] == 'q')) ++pos;
    if (pos >= s.size()) return fail("bad format");
    char c = s[pos++];
    if (c == 'K') isKey = true;
    else if (!std::strchr("fdiuxge@", c)) return fail("unknown format " + std::string(s.substr(start - 1, pos - start + 1)));
    auto v = nextArg();
    if (!v) return false;
    out = *v;
    if (isKey && !out.isString()) return fail("%K needs a key");
    return true;
  }
  bool key(std::string& out) {
    skip();
    Value v;
    bool isKey = false;
    size_t save = pos;
    if (pos < s.size() && s[pos] == '%') {
      if (!formatArg(v, isKey)) return false;
      if (!isKey) {
        // Puts the cursor back on the "%" so that the reported offset points at the placeholder.
        pos = save;
        return fail("expected a key");
      }
      out = *v.string();
      return true;
    }
    // Dots are part of the name, so a.b is a single key, and a leading digit is refused.
    size_t start = pos;
    while (pos < s.size() && (std::isalnum(static_cast<unsigned char>(s[pos])) || s[pos] == '_' || s[pos] == '.')) ++pos;
    if (pos == start || std::isdigit(static_cast<unsigned char>(s[start]))) return fail("expected a key");
    out = std::string(s.substr(start, pos - start));
    return true;
  }
  bool value(Value& out) {
    skip();
    if (pos >= s.size()) return fail("expected a value");
    char c = s[pos];
    if (c == '%') {
      bool isKey = false;
      if (!formatArg(out, isKey)) return false;
      if (isKey) return fail("a key cannot be compared with a key");
      return true;
    }
    if (c == '"' || c == '\'') {
      char q = c;
      std::string text;
      ++pos;
      while (pos < s.size() && s[pos] != q) {
        // A backslash takes the next character literally, so an escaped quote does not end the
        // string and \n gives the letter n.
        if (s[pos] == '\\' && pos + 1 < s.size()) ++pos;
        text += s[pos++];
      }
      if (pos >= s.size()) return fail("unterminated string");
      ++pos;
      out = Value(text);
      return true;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.') {
      std::string num;
      size_t p = pos;
      while (p < s.size() && (std::isdigit(static_cast<unsigned char>(s[p])) || std::strchr("+-.eE", s[p]))) num += s[p++];
      char* end = nullptr;
      // A point or exponent makes the value a double, otherwise it is an integer: 5 and 5.0 give
      // different kinds of Value.
      bool real = num.find_first_of(".eE") != std::string::npos;
      if (real) {
        double d = std::strtod(num.c_str(), &end);
        out = Value(d);
      } else {
        long long i = std::strtoll(num.c_str(), &end, 10);
        out = Value(i);
      }
      if (end == num.c_str()) return fail("bad number");
      // Advances by what the conversion used, not by what was collected: for 5-3 the text gathered
      // is "5-3", but the cursor stops after 5 and parse then reports the rest as unexpected.
      pos += static_cast<size_t>(end - num.c_str());
      return true;
    }
    if (eatWord("NIL") || eatWord("NULL")) {
      out = Value();
      return true;
    }
    if (eatWord("YES") || eatWord("TRUE")) {
      out = Value(true);
      return true;
    }
    if (eatWord("NO") || eatWord("FALSE")) {
      out = Value(false);
      return true;
    }
    return fail("expected a value");
  }
  std::unique_ptr<NSPredicate::Node> comparison() {
    auto n = std::make_unique<NSPredicate::Node>();
    n->kind = NSPredicate::Node::Compare;
    if (!key(n->key)) return nullptr;
    skip();
    using Op = NSPredicate::Node::Op;
    // Longer operators come before their prefixes. Were "<" tried first, a <= 1 would leave "= 1"
    // behind and value would fail on the "=".
    if (eat("<=") || eat("=<")) n->op = Op::Le;
    else if (eat(">=") || eat("=>")) n->op = Op::Ge;
    else if (eat("==")) n->op = Op::Eq;
    else if (eat("!=") || eat("<>")) n->op = Op::Ne;
    else if (eat("<")) n->op = Op::Lt;
    else if (eat(">")) n->op = Op::Gt;
    else if (eat("=")) n->op = Op::Eq;
    else {
      fail("expected a comparison");
      return nullptr;
    }
    if (!value(n->value)) return nullptr;
    return n;
  }
};

// Dates become seconds since the reference date, so a date can be compared with a plain number.
double numeric(const Value& v) {
  if (v.isDate()) return v.date()->timeIntervalSinceReferenceDate();
  return v.doubleValue();
}

bool numericLike(const Value& v) { return v.isNumber() || v.isDate(); }

}  // namespace

// Orders across types by rank: null, then numbers and dates, then strings, then the rest, the same
// class order SQLite sorts by. Two values of the last rank tie at 0, and strings compare by bytes,
// without locale.
int compareValues(const Value& a, const Value& b) {
  auto rank = [](const Value& v) {
    if (v.isNull()) return 0;
    if (numericLike(v)) return 1;
    if (v.isString()) return 2;
    return 3;
  };
  int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  if (ra == 1) {
    double x = numeric(a), y = numeric(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (ra == 2) {
    int c = a.string()->compare(*b.string());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return 0;
}

bool NSPredicate::Node::compare(const Value& lhs) const {
  // Against nil just equality and inequality mean anything; an ordering such as a < nil is false,
  // as whereClause writes "0" for it.
  if (value.isNull()) {
    if (op == Op::Eq) return lhs.isNull();
    if (op == Op::Ne) return !lhs.isNull();
    return false;
  }
  // A missing value fails even !=, so a != 5 is false when a is null; the COALESCE in the store's
  // SQL does the same.
  if (lhs.isNull()) return false;
  int c;
  if (numericLike(lhs) && numericLike(value)) {
    double x = numeric(lhs), y = numeric(value);
    // NaN has no order, and without this test c would come out 0 and make it equal to every
    // number.
    if (std::isnan(x) || std::isnan(y)) return op == Op::Ne;
    c = x < y ? -1 : (x > y ? 1 : 0);
  } else if (lhs.isString() && value.isString()) {
    c = lhs.string()->compare(*value.string());
  } else {
    // Values of unlike kinds have no order here, so <, <=, > and >= are false.
    if (op == Op::Eq) return lhs == value;
    if (op == Op::Ne) return !(lhs == value);
    return false;
  }
  switch (op) {
    case Op::Lt: return c < 0;
    case Op::Le: return c <= 0;
    case Op::Gt: return c > 0;
    case Op::Ge: return c >= 0;
    case Op::Eq: return c == 0;
    case Op::Ne: return c != 0;
  }
  return false;
}

// And and Or stop at the first operand that decides, so lookup may not be called for every key.
bool NSPredicate::Node::evaluate(const std::function<Value(std::string_view)>& lookup) const {
  switch (kind) {
    case Const: return constant;
    case Not: return !children[0]->evaluate(lookup);
    case And: return children[0]->evaluate(lookup) && children[1]->evaluate(lookup);
    case Or: return children[0]->evaluate(lookup) || children[1]->evaluate(lookup);
    case Compare: return compare(lookup(key));
  }
  return false;
}

// Appends keys from left to right and keeps duplicates: a > 1 AND a < 5 gives a twice.
void NSPredicate::Node::keys(std::vector<std::string>& out) const {
  if (kind == Compare) out.push_back(key);
  for (auto& c : children) c->keys(out);
}

NSPredicate::~NSPredicate() = default;

std::shared_ptr<NSPredicate> NSPredicate::parse(std::string_view format, const std::vector<Value>& arguments,
                                                std::string* error) {
  // The parser views the caller's format and arguments without copying them; the nodes hold their
  // own strings and values, so the tree outlives both.
  Parser p{format, arguments, 0, 0, {}};
  auto root = p.orExpr();
  if (root) {
    p.skip();
    // orExpr stops quietly at text it does not know, so a = 1 b = 2 yields a valid tree for the
    // first half; this check turns it into a failure.
    if (p.pos != format.size()) {
      p.fail("unexpected text");
      root.reset();
    } else if (p.argIndex != arguments.size()) {
      p.fail("unused arguments");
      root.reset();
    }
  }
  if (!root) {
    if (error) *error = "Unable to parse the format string \"" + std::string(format) + "\": " + p.error;
    return nullptr;
  }
  auto pred = std::shared_ptr<NSPredicate>(new NSPredicate());
  pred->format_ = std::string(format);
  pred->root_ = std::move(root);
  return pred;
}

// Ends the process on a format that does not parse, so it does not return null. A caller that must
// survive a bad format uses parse and its error text.
std::shared_ptr<NSPredicate> NSPredicate::predicateWithFormat(std::string_view format,
                                                              const std::vector<Value>& arguments) {
  std::string error;
  auto p = parse(format, arguments, &error);
  if (!p) {
    std::fprintf(stderr, "NSInvalidArgumentException: %s\n", error.c_str());
    std::abort();
  }
  return p;
}

bool NSPredicate::evaluate(const std::function<Value(std::string_view)>& lookup) const {
  return root_->evaluate(lookup);
}

bool NSPredicate::evaluateWithObject(const NSManagedObject& object) const {
  return root_->evaluate([&](std::string_view key) -> Value {
    // An attribute the entity lacks reads as null, so x = nil holds for it and other comparisons
    // with x fail; the store refuses the same key with an error.
    if (object.entity().indexOfAttribute(key) < 0) return Value();
    return object.valueForKey(key);
  });
}

}  // namespace platform
