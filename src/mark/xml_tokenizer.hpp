// Model text checked as well-formed XML while it passes through: tags, comments, CDATA, instructions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "mark/rewrite_output.hpp"
#include "model_text/element_names.hpp"

namespace ovelund_3mf::detail {

struct XmlAttribute {
  std::string_view name;
  std::string_view value;
};

// Receives each start tag, whole, to pass it on as it is or changed.
class StartTagHandler {
 public:
  // `tag` from '<' to '>', `name` its element name, `attributes` in order.
  virtual void OnStartTag(std::string_view tag, std::string_view name,
                          const std::vector<XmlAttribute>& attributes) = 0;
  // The names of the elements that must not hide in comments, CDATA
  // sections or processing instructions.
  virtual const ModelElementNames& element_names() const = 0;

 protected:
  ~StartTagHandler() = default;
};

// Reads model text a step at a time and passes it to the output unchanged,
// checking that it is well-formed (one root, matched tags, well-formed
// attributes; no document type declaration) and that no triangle, vertex or
// mesh markup hides where it would not be read as markup (comments, CDATA,
// processing instructions). Start tags go to a handler. InputError, naming
// the part, for text that fails a check.
class XmlTokenizer {
 public:
  explicit XmlTokenizer(std::string part_name) : part_name_(std::move(part_name)) {}

  // Inside a comment, CDATA section or processing instruction.
  bool in_quoted_markup() const { return mode_ != Mode::Content; }
  // Inside the root element.
  bool inside_root() const { return !open_.empty(); }

  // One step from `pos`: character data up to the next '<', or one piece of
  // markup, or the text of the quoted markup being read. Returns where it
  // stopped; `pos` itself when the text ends before the step can be taken
  // (with `at_end`, the text ends there for good).
  size_t Step(std::string_view text, size_t pos, bool at_end, RewriteOutput& out,
              StartTagHandler& handler);
  // The text has ended: InputError when a construct or element is left open,
  // or there is no root element.
  void Finish() const;

  [[noreturn]] void Fail(const std::string& what) const;

 private:
  enum class Mode { Content, Comment, CData, Instruction };

  size_t StepContent(std::string_view text, size_t pos, bool at_end, RewriteOutput& out,
                     StartTagHandler& handler);
  size_t StepQuoted(std::string_view text, size_t pos, bool at_end, std::string_view close,
                    RewriteOutput& out, const ModelElementNames& names);
  // Parses the tag at `pos`; returns its end, 0 when the text ends first.
  size_t TakeTag(std::string_view text, size_t pos, bool at_end, RewriteOutput& out,
                 StartTagHandler& handler);
  size_t TakeEndTag(std::string_view text, size_t pos, size_t name_end, bool at_end,
                    RewriteOutput& out);
  // Reads the attributes from `i` to the tag's end; returns the end, 0 when
  // the text ends first.
  size_t TakeAttributes(std::string_view text, size_t pos, size_t i, bool at_end);
  void StartElement(std::string_view tag, std::string_view name, bool empty, StartTagHandler& handler);
  void EndElement(std::string_view name);
  void CheckText(std::string_view text);
  void CheckQuotedMarkup(std::string_view text, const ModelElementNames& names) const;
  size_t Incomplete(std::string_view text, size_t pos, bool at_end) const;

  std::string part_name_;
  Mode mode_ = Mode::Content;
  std::vector<std::string> open_;  // names of the open elements
  bool root_seen_ = false;
  bool started_ = false;  // something but a byte order mark was read
  std::vector<XmlAttribute> attributes_;
};

}  // namespace ovelund_3mf::detail
