/* setenv and unsetenv for the tests on Windows, which has neither; included
 * ahead of every test source there. Windows keeps no empty variables: setting
 * one to "" removes it. */
#ifndef TESTS_WIN32_POSIX_ENV_H
#define TESTS_WIN32_POSIX_ENV_H

#include <stdlib.h>

static inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && getenv(name) != NULL) return 0;
    return _putenv_s(name, value);
}

static inline int unsetenv(const char* name) { return _putenv_s(name, ""); }

#endif
