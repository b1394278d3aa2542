// Takes the passwords of URLs out of the program's own command line, as other
// users see it (/proc/PID/cmdline, ps), for the rest of the run.
//
// Each process argument is read as its words (split at spaces, as
// startup/command_line.h reads them), and the password in the user
// information of each word ("http://bob:secret@host/x") becomes "***" (a
// password of one or two bytes becomes as many "*"), so no argument grows.
// Nothing raises.
#pragma once

#include <string>

namespace modMain {

// `argument` with the password of each of its words masked as above.
std::string WithPasswordsMasked(const std::string& argument);

// Overwrites argv[1] to argv[argc - 1] in place with WithPasswordsMasked of
// each. When the arguments lie one after another in memory (as the system
// lays them out for a program it starts), the later ones move up to close the
// gaps and the freed bytes at the end become NULs; otherwise each is masked
// where it lies, padded with NULs. argv[i] points at argument i's new place.
// Call it once the arguments have been read; nothing changes when no word
// holds a password.
void HidePasswordsInArguments(int argc, char** argv);

}  // namespace modMain
