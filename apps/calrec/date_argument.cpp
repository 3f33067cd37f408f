// Dates on calrec's command line.
#include "date_argument.h"

#include <chrono>

#include "records/model/record.h"

namespace kv::calrec {

namespace {

constexpr std::string_view kDayForm = "YYYY-MM-DD";
constexpr std::string_view kTimeForm = "YYYY-MM-DD[THH:MM[:SS[.mmm]]][Z], UTC";

// The text with every digit as '9': the form it is written in.
std::string Form(std::string_view text) {
  std::string form(text);
  for (char& c : form) {
    if (c >= '0' && c <= '9') c = '9';
  }
  return form;
}

bool InDateForm(std::string_view text, bool dayOnly) {
  std::string form = Form(text);
  if (form == "9999-99-99") return true;
  // Index 10 must be 'T' or a space, and 16 characters is the shortest time form,
  // "YYYY-MM-DDTHH:MM". A space is rewritten to 'T' and a trailing 'Z' dropped, so one set of
  // patterns covers every variant.
  if (dayOnly || form.size() < 16 || (form[10] != 'T' && form[10] != ' ')) return false;
  form[10] = 'T';
  if (form.ends_with('Z')) form.pop_back();
  return form == "9999-99-99T99:99" || form == "9999-99-99T99:99:99" || form == "9999-99-99T99:99:99.999";
}

// This is only called on substrings that InDateForm has already shown to be digits.
int Number(std::string_view digits) {
  int n = 0;
  for (const char c : digits) n = n * 10 + (c - '0');
  return n;
}

// What in a text of the right form names no moment: the month, the day or the time of day.
std::string CalendarProblem(std::string_view text) {
  using namespace std::chrono;
  // This runs only when the form was right but ParseTime failed. The month is tested first, then
  // the day against the month's last day (year_month_day_last accounts for leap years); if both
  // pass, the time of day must be the cause.
  const int month = Number(text.substr(5, 2));
  if (month < 1 || month > 12) return "there is no month " + std::to_string(month);
  const year_month ym{year{Number(text.substr(0, 4))}, std::chrono::month{static_cast<unsigned>(month)}};
  const unsigned days = static_cast<unsigned>((year_month_day_last{ym / last}).day());
  const int day = Number(text.substr(8, 2));
  static constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
  if (day < 1 || static_cast<unsigned>(day) > days) {
    return std::string(kMonths[month - 1]) + " " + std::string(text.substr(0, 4)) + " has " + std::to_string(days) +
           " days";
  }
  return "no such time of day";
}

}  // namespace

std::string DateProblem(std::string_view option, std::string_view text, bool dayOnly) {
  const std::string head = std::string(option) + ": '" + std::string(text) + "' ";
  if (!InDateForm(text, dayOnly)) {
    return head + "is not a date (" + std::string(dayOnly ? kDayForm : kTimeForm) + ")";
  }
  // ParseTime makes the final decision; an empty result means the text is accepted.
  if (records::ParseTime(text)) return {};
  return head + "is not a date: " + CalendarProblem(text);
}

}  // namespace kv::calrec
