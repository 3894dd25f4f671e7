// A module's table of named error-injection points, armed from the console
// to make chosen operations fail. Every manager owns one; a table without
// declared points injects nothing.
#pragma once

class ErrorInjection {
public:
    ErrorInjection() = default;
    ErrorInjection(const ErrorInjection&) = delete;
    ErrorInjection& operator=(const ErrorInjection&) = delete;
};
