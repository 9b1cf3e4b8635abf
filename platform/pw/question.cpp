// Questions: a box that accepts one key out of the caller's answers.
#include <cctype>

#include "platform/pw/textbox.h"

using namespace pw_dialog;

namespace {

// Opens a question box, reads keys until one settles the result, then clears the notice and closes
// the box.
constexpr const char* kQuestionHelp =
    "A question: press one of the answer keys it names.\n"
    "Enter gives the first answer, Esc cancels.";

}  // namespace

int pw_question(const char* question, const char* answers, int colour)
{
    const BoxText text{"Question", question ? question : ""};
    PW_WIN w = TextBox(text, colour);
    // A null left text keeps the default left side of the key-help line.
    pw_keyinfo(w, nullptr, "Esc=Cancel");
    pw_helptext(w, kQuestionHelp);
    // Readable even where the terminal is too small for the screen.
    PwSetNotice(question);
    int result = 0;
    while (!result) {
        int k = PwWaitKey();
        if (k == PWK_ESC) {
            result = PWK_ESC;
        } else if (k == PWK_ENTER) {
            // Without answers Enter returns its own code, so the loop still ends.
            result = (answers && *answers)
                         ? static_cast<int>(static_cast<unsigned char>(answers[0]))
                         : static_cast<int>(PWK_ENTER);
        } else if (answers && PwPrintable(k)) {
            for (const char* a = answers; *a; ++a) {
                // Case is ignored, but the caller's spelling is returned: with "yN", Y gives 'y'
                // and n gives 'N'.
                if (std::toupper(static_cast<unsigned char>(*a)) == std::toupper(k)) {
                    result = static_cast<unsigned char>(*a);
                    break;
                }
            }
        }
    }
    // Closing the window does not clear the notice, so it is reset here.
    PwSetNotice(nullptr);
    pw_close(w);
    return result;
}
