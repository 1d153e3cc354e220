// The player options file skywhirl.LUO, and the disk-space probe that
// makes sure beforehand that it can be written.
#pragma once

constexpr char OPTIONS_FILE_NAME[] = "skywhirl.LUO";

// Before any question is asked: creates the options file with its first two
// lines and deletes it again. Where that fails, ends as writeOptionsFile
// does when the disk cannot take the file.
void probeDiskSpace();

// Writes the options file from the settings record. Where the disk cannot
// take it whole, deletes what was written, says how much space the demo
// needs and ends with exit code 1.
void writeOptionsFile();
