// A platform list built from texts, owned by a test and released at the end
// of its scope.
#pragma once

#include <string>
#include <vector>

#include "qelocore.h"

namespace qelo::test {

class TextList {
public:
    explicit TextList(const std::vector<std::string> &items = {}) : list_(TORVCSzListAlloc(1024)) {
        for (const std::string &item : items)
            TORVCSzListPush(&list_, item.c_str());
    }
    TextList(const TextList &) = delete;
    TextList &operator=(const TextList &) = delete;
    ~TextList() { TORVCSzListFree(list_); }
    TORVSzList *get() const { return list_; }
    // For calls that may move the list while they append to it.
    TORVSzList **handle() { return &list_; }

private:
    TORVSzList *list_;
};

}  // namespace qelo::test
