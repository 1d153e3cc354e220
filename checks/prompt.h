// The question a check asks on the console when the machine or the demo's
// files are not as the demo needs them: the user may go on all the same.
#pragma once

// Reads one key: "y" or "Y" goes on; any other key does not.
bool answeredYes();

// Back to the start of the line with CR, 46 blanks over a prompt answered
// with yes, and on to the next line.
void wipePromptLine();
