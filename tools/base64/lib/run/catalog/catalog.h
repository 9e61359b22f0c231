// The texts the tools show a user: the messages, their causes and the usage
// texts. They are written once (catalog.inc, in UTF-8) and compiled once for
// each character set a user's terminal may expect, so that no conversion
// runs while a tool runs.
#ifndef BASE64_CATALOG_H
#define BASE64_CATALOG_H

#include "outcome.h"

#include <cstddef>

// A run's message is `before`, the cause (or another detail), then `after`.
struct message_text {
    outcome name;
    const char* before;
    const char* after;
};

struct cause_text {
    cause name;
    const char* text;
};

struct catalog {
    const message_text* messages;  // one per outcome but done, in the enumeration's order
    const cause_text* causes;      // one per cause but none, in the enumeration's order
    // After a failure's message, on a line of its own, with the name of the
    // temporary file that could not be removed.
    const char* leftover;
    // The same, with where another program's file stands after an undo that
    // could not put it back.
    const char* theirs;
    const char* usage[2];  // encrypt's, decrypt's
};

// UTF-8: every Linux locale but the Chinese national ones.
extern const catalog utf8_catalog;
// Code page 936 (GBK), which GB18030 and GB2312 terminals show too; the
// Windows programs' only catalog.
extern const catalog gbk_catalog;

#endif
