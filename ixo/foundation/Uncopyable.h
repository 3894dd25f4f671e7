// A base for objects that own something that must not be duplicated, such
// as an operating-system semaphore.
#pragma once

class Uncopyable {
protected:
    Uncopyable() = default;
    ~Uncopyable() = default;

public:
    Uncopyable(const Uncopyable&) = delete;
    Uncopyable& operator=(const Uncopyable&) = delete;
};
