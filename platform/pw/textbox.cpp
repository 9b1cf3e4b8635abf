// The kit's boxes of text: the lines split at "\n" and broken between words
// for the screen's width, in a centred window that takes the size they need.
#include "platform/pw/textbox.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace pw_dialog {

namespace {

// The blanks and columns a message box keeps free on each side of its text:
// one blank inside the frame, the frame, and two columns of screen (at 80
// columns a line holds 72 characters).
constexpr int kBoxMargin = 4;

// Where a line longer than width ends and the next begins. The word that
// crosses the limit goes to the next line; a word longer than a whole line
// (a long path) fills this one up to its last '/' within it, and a word with
// neither a blank before it nor a '/' is cut at width.
void BreakLine(const std::string& l, size_t width, size_t* end, size_t* next)
{
    if (l[width] == ' ') {
        *end = width;
    } else {
        const size_t blank = l.rfind(' ', width - 1);
        const size_t word = blank == std::string::npos ? 0 : blank + 1;
        const size_t wordEnd = std::min(l.find(' ', width), l.size());
        const size_t slash = l.rfind('/', width - 1);
        if (wordEnd - word > width && slash != std::string::npos && slash > word) {
            *end = *next = slash + 1;
            return;
        }
        *end = word;
    }
    while (*end > 0 && l[*end - 1] == ' ') --*end;
    if (*end == 0) {  // blanks alone before the word: nothing to keep apart
        *end = *next = width;
        return;
    }
    *next = l.find_first_not_of(' ', *end);
}

// The lines of a box's text for the screen's width now: split at "\n", a
// line longer than the screen allows broken between words.
std::vector<std::string> BoxLines(const std::string& text)
{
    int screenCols = PW_COLS;
    pwl_screen_size(nullptr, &screenCols);
    const size_t room = static_cast<size_t>(std::max(screenCols - 2 * kBoxMargin, 1));
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t nl = text.find('\n', start);
        std::string l =
            text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        bool broken = false;
        for (; l.size() > room; broken = true) {
            size_t end = 0, next = 0;
            BreakLine(l, room, &end, &next);
            lines.push_back(l.substr(0, end));
            l.erase(0, next);
        }
        if (!broken || !l.empty()) lines.push_back(l);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    if (lines.size() > 20) lines.resize(20);
    return lines;
}

int BoxWidth(const BoxText& t, const std::vector<std::string>& lines)
{
    int width = static_cast<int>(std::strlen(t.title)) + 4;
    for (const auto& l : lines) width = std::max(width, static_cast<int>(l.size()) + 2);
    return width;
}

void WriteLines(PW_WIN w, const std::vector<std::string>& lines)
{
    pw_cls(w);
    for (size_t i = 0; i < lines.size(); ++i)
        pw_putsat(w, static_cast<int>(i), 1, lines[i].c_str());
}

// The screen changed its size: the text is broken for the new width and the
// box takes the size it then needs, so that it is never cut.
void RefitTextBox(PW_WIN w, void* owner)
{
    const BoxText& t = *static_cast<const BoxText*>(owner);
    const std::vector<std::string> lines = BoxLines(t.text);
    PwResizeCentred(w, static_cast<int>(lines.size()), BoxWidth(t, lines));
    WriteLines(w, lines);
}

}  // namespace

PW_WIN TextBox(const BoxText& t, int colour)
{
    const std::vector<std::string> lines = BoxLines(t.text);
    PW_WIN w = PwOpenCentred(static_cast<int>(lines.size()), BoxWidth(t, lines), t.title, colour);
    pw_shade(w);
    pw_onresize(w, RefitTextBox, const_cast<BoxText*>(&t));
    WriteLines(w, lines);
    return w;
}

}  // namespace pw_dialog
