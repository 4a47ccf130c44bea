/*
 * Hands callers a fixed greeting string.
 */
#include "greeting.h"

/* The literal has static storage; callers must not free it. */
const char* greeting_text(void)
{
    return "Hello from greeting.dll";
}
