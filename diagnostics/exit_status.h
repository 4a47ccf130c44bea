// Exit statuses of the launcher itself; a successful run exits with the
// child's own code instead.
#pragma once

enum : int {
    EXIT_CHILD_CODE_UNREADABLE = 1,
    EXIT_REPORTED_FAILURE = 2,
    EXIT_ABNORMAL_TERMINATION = 3,
    // A command line the system cannot give the application, found before
    // anything is written.
    EXIT_COMMAND_LINE_TOO_LONG = 1,
};
