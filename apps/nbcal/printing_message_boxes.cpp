// Printed message boxes.
#include "printing_message_boxes.h"

#include "output_format.h"

namespace kv::nbcal {

void PrintingMessageBoxes::Show(std::string_view text, std::string_view title, MessageIcon icon) {
  // Flushed at once, so a script that watches a long run sees each box as it comes.
  ++shown_;
  out_ << MessageLine(title, icon, text) << std::endl;
  if (afterShow_) afterShow_(text);
}

}  // namespace kv::nbcal
