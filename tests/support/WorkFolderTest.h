#pragma once

#include <QObject>
#include <QTemporaryDir>
#include <optional>

#include "tests/support/WorkFolder.h"

namespace zelvar::test {

// The base of a QtTest object each of whose test functions works in a fresh working folder and,
// with AgentFolder::Own, has a second empty folder apart from it (for agents' ready files and
// marks that do not belong in the working folder). QtTest runs the init() and cleanup()
// inherited from here; a test object that declares its own calls MakeFolders() and
// RemoveFolders() from them.
class WorkFolderTest : public QObject {
    Q_OBJECT

public:
    enum class AgentFolder { None, Own };

protected:
    explicit WorkFolderTest(AgentFolder agentFolder = AgentFolder::None);

    // False when a folder could not be made.
    bool MakeFolders();
    void RemoveFolders();

    std::optional<WorkFolder> m_folder;
    std::optional<QTemporaryDir> m_agentFolder;  // with AgentFolder::Own only

private Q_SLOTS:
    void init();
    void cleanup();

private:
    const bool m_withAgentFolder;
};

}  // namespace zelvar::test
