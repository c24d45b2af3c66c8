#pragma once

#include <QDir>
#include <QTemporaryDir>
#include <memory>

namespace zelvar::test {

// Makes a fresh temporary folder the working folder (where cache.db lives) for one test
// function, and restores the previous one afterwards.
class WorkFolder {
public:
    WorkFolder() : m_previous(QDir::currentPath()), m_dir(std::make_unique<QTemporaryDir>()) {
        QDir::setCurrent(m_dir->path());
    }
    ~WorkFolder() { QDir::setCurrent(m_previous); }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    bool IsValid() const { return m_dir->isValid(); }
    QString Path() const { return m_dir->path(); }

private:
    QString m_previous;
    std::unique_ptr<QTemporaryDir> m_dir;
};

}  // namespace zelvar::test
