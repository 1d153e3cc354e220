// The yes-or-no answer to a check's console prompt, and the line that wipes
// a prompt answered with yes.
#include "checks/prompt.h"

#include <stdint.h>

#include "common/text.h"
#include "screen/primitives.h"

namespace {

constexpr char WIPE_PROMPT_LINE[] = "\r                                              \r\n";
static_assert(sizeof(WIPE_PROMPT_LINE) - 1 == 1 + 46 + 2, "CR, 46 blanks, CR LF");

}  // namespace

bool answeredYes() {
    const char answer = static_cast<char>(readKey() & 0xFF);
    return answer == 'y' || answer == 'Y';
}

void wipePromptLine() {
    writeText(WIPE_PROMPT_LINE);
}
