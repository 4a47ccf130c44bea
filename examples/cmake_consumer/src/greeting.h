#pragma once

#ifdef GREETING_BUILD
#define GREETING_API __declspec(dllexport)
#else
#define GREETING_API __declspec(dllimport)
#endif

/* The greeting, from the DLL that travels beside the program. */
GREETING_API const char* greeting_text(void);
