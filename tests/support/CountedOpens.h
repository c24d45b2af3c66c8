#pragma once

#include <string>

struct sqlite3_vfs;

namespace zelvar::test {

// Counts the database files SQLite opens in this process while it lives (journals, logs and
// index files apart), through a file layer put in front of the default one. One at a time.
class CountedOpens {
public:
    CountedOpens();
    ~CountedOpens();
    CountedOpens(const CountedOpens&) = delete;
    CountedOpens& operator=(const CountedOpens&) = delete;

    int Count() const;
};

}  // namespace zelvar::test
