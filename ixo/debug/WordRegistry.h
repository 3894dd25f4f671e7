// The registrations of one kind that the developer console reaches by a
// word, each made by a file-scope object of its owner. The list is built
// by the first registration or lookup and never freed, so that the static
// initialisers of every file may register in any order; it changes only
// while they and the exit handlers run, so lookups take no lock.
#pragma once

#include <cstring>
#include <vector>

template <class Registration>
class WordRegistry {
public:
    static void Add(Registration* registration) { list().push_back(registration); }
    static void Remove(Registration* registration) { std::erase(list(), registration); }

    // The first registration of `word`; null when there is none.
    static Registration* Find(const char* word)
    {
        for (Registration* registration : list()) {
            if (strcmp(registration->Word(), word) == 0) {
                return registration;
            }
        }
        return nullptr;
    }

private:
    static std::vector<Registration*>& list()
    {
        static auto* registrations = new std::vector<Registration*>;
        return *registrations;
    }
};
