/*
 * Turns linkage names, type names and source paths into the short forms a stack frame shows.
 * ShortFunctionName strips a demangled name step by step, each step relying on what the earlier
 * ones removed. QualifiedFunctionName puts the source folder and a dot in front of the result, and
 * FormatFrame takes that string apart again: its slashes tell how much of the path to keep, and
 * what follows the dot becomes the label.
 */
#include "runtime/crash/stack_frames.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>

namespace runtime {
namespace {

// Demangles a linkage name ("_Z...") or, with `is_type`, a type's name.
std::string Demangle(std::string_view name, bool is_type = false) {
  // Names such as "main" are not mangled and pass through. Type names come without the "_Z"
  // prefix, hence the flag that skips this test.
  if (!is_type && name.substr(0, 2) != "_Z") return std::string(name);
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(std::string(name).c_str(), nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(name);
}

void EraseAll(std::string* text, std::string_view part) {
  for (size_t at = text->find(part); at != std::string::npos; at = text->find(part, at)) {
    text->erase(at, part.size());
  }
}

// Drops <...> groups, keeping "operator<" and friends intact enough to read.
std::string WithoutTemplateArguments(std::string_view name) {
  std::string out;
  int depth = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // A '<' right after "operator" is part of the name. A '>' with no open group is kept too, so
    // "operator->" survives, while "Map<Key<int>>::find" becomes "Map::find".
    bool in_operator = i >= 8 && name.substr(i - 8, 8) == "operator";
    if (c == '<' && !in_operator) {
      ++depth;
    } else if (c == '>' && depth > 0) {
      --depth;
    } else if (depth == 0) {
      out.push_back(c);
    }
  }
  return out;
}

// Cuts the function's own parameter list and the qualifiers after it: the
// last parenthesised group, unless it belongs to the name "operator()".
std::string WithoutParameters(std::string_view name) {
  for (std::string_view suffix : {" const", " volatile", " &&", " &", " noexcept"}) {
    while (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
      name.remove_suffix(suffix.size());
    }
  }
  if (name.empty() || name.back() != ')') return std::string(name);
  int depth = 0;
  // Scanning from the end with a depth count finds the bracket that opens the whole list:
  // "bar(void (*)(int))" is cut to "bar", not at the inner "(int)".
  for (size_t i = name.size(); i > 0; --i) {
    char c = name[i - 1];
    if (c == ')') ++depth;
    if (c == '(' && --depth == 0) {
      std::string_view rest = name.substr(0, i - 1);
      // For "Foo::operator()(int)" the last group is "(int)" and is cut. Here the name has no list
      // left, as in "Foo::operator()", and stays whole.
      if (rest.size() >= 8 && rest.substr(rest.size() - 8) == "operator") return std::string(name);
      return std::string(rest);
    }
  }
  return std::string(name);
}

// Drops a leading return type: what comes before the last space outside
// braces and parentheses.
std::string WithoutReturnType(std::string_view name) {
  int nesting = 0;
  size_t cut = std::string_view::npos;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '{' || name[i] == '(') ++nesting;
    if ((name[i] == '}' || name[i] == ')') && nesting > 0) --nesting;
    // Each later space replaces the cut, so "unsigned long ns::f" gives "ns::f". Spaces after
    // "operator" belong to the name, as in "operator bool".
    if (name[i] == ' ' && nesting == 0 && name.substr(0, i).find("operator") == std::string::npos) {
      cut = i;
    }
  }
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

// Drops the outermost namespace ("rule::putRuleResule" gives "putRuleResule").
std::string WithoutOutermostNamespace(std::string_view name) {
  int nesting = 0;
  for (size_t i = 0; i + 1 < name.size(); ++i) {
    if (name[i] == '{' || name[i] == '(') ++nesting;
    if ((name[i] == '}' || name[i] == ')') && nesting > 0) --nesting;
    // The first qualifier goes whatever it names, so a class outside any namespace loses its name
    // too: "Foo::bar" gives "bar".
    if (nesting == 0 && name[i] == ':' && name[i + 1] == ':') {
      return std::string(name.substr(i + 2));
    }
  }
  return std::string(name);
}

}  // namespace

InvokeResponse_Error_StackFrame FormatFrame(std::string_view qualified_name,
                                            std::string_view file_path, int64_t line) {
  InvokeResponse_Error_StackFrame frame;
  // The path keeps one folder more than the name has slashes, plus the file name. For
  // "src/rules.check" and "/build/src/rules/check.cpp" the cut falls at the third slash from the
  // end, giving "src/rules/check.cpp"; the label is "check". A path with too few slashes is kept
  // whole.
  size_t slashes =
      static_cast<size_t>(std::count(qualified_name.begin(), qualified_name.end(), '/'));
  size_t cut = std::string_view::npos;
  size_t seen = 0;
  for (size_t i = file_path.size(); i > 0; --i) {
    if (file_path[i - 1] == '/' && ++seen == slashes + 2) {
      cut = i;  // just after the slash
      break;
    }
  }
  frame.Path = std::string(cut == std::string_view::npos ? file_path : file_path.substr(cut));
  std::string_view label = qualified_name;
  if (size_t slash = label.rfind('/'); slash != std::string_view::npos)
    label.remove_prefix(slash + 1);
  if (size_t dot = label.find('.'); dot != std::string_view::npos) label.remove_prefix(dot + 1);
  frame.Label = std::string(label);
  frame.Line = static_cast<int32_t>(std::clamp<int64_t>(line, std::numeric_limits<int32_t>::min(),
                                                        std::numeric_limits<int32_t>::max()));
  return frame;
}

std::string ShortFunctionName(std::string_view function) {
  std::string name = Demangle(function);
  // The clone note has to go before the parameters, which are only recognised when the name ends
  // in ')'.
  if (size_t clone = name.find(" [clone"); clone != std::string::npos) name.erase(clone);
  EraseAll(&name, "(anonymous namespace)::");
  name = WithoutTemplateArguments(name);
  name = WithoutParameters(name);
  // The return type must go before the namespace: "std::vector rule::make" would otherwise lose
  // "std::" instead of "rule::".
  name = WithoutReturnType(name);
  name = WithoutOutermostNamespace(name);
  // FormatFrame reads slashes as folder separators, so the one in "operator/" must not remain.
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

std::string QualifiedFunctionName(std::string_view function, std::string_view file_path,
                                  std::string_view source_root) {
  std::string name = ShortFunctionName(function);
  size_t end = file_path.rfind('/');
  if (end == std::string_view::npos) return name;
  size_t start = file_path.rfind('/', end == 0 ? 0 : end - 1);
  // By default only the last folder is used: "rules" for "/build/src/rules/check.cpp".
  start = (start == std::string_view::npos || start >= end) ? 0 : start + 1;
  while (!source_root.empty() && source_root.back() == '/') source_root.remove_suffix(1);
  // Below the root the whole folder path is used: with root "/build" the same file gives
  // "src/rules". The test for a slash after the root keeps "/build2" from matching, and a file
  // directly in the root keeps the default, "build".
  if (!source_root.empty() && file_path.size() > source_root.size() + 1 &&
      file_path.substr(0, source_root.size()) == source_root &&
      file_path[source_root.size()] == '/' && end > source_root.size()) {
    start = source_root.size() + 1;
  }
  std::string folder(file_path.substr(start, end - start));
  if (folder.empty()) return name;
  return folder + "." + name;
}

std::string UnqualifiedTypeName(const std::type_info& type) {
  // Template arguments go first because they may contain "::" themselves: "ns::Box<std::string>"
  // must give "Box", not "string>".
  std::string name = WithoutTemplateArguments(Demangle(type.name(), /*is_type=*/true));
  if (size_t colons = name.rfind("::"); colons != std::string::npos) name.erase(0, colons + 2);
  return name;
}

}  // namespace runtime
