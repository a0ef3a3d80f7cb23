// Replacing a file that another program (an editor) may save at any moment:
// its saves, landing at each step of the replacement, must never be reverted.
#include "platform/hook/EditedFile.h"
#include "support/FailingRenames.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>

namespace {

using Moment = EditedFile::Moment;

// A folder holding the edited file, and the other program's ways of saving it.
class Folder final
{
public:
    ~Folder() { EditedFile::setTestHook({}); }

    std::string target() const { return QFile::encodeName(m_folder.filePath("settings.json")).toStdString(); }

    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    std::optional<std::string> content() const
    {
        QFile file(m_folder.filePath("settings.json"));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll().toStdString();
    }
    // Every name in the folder, sorted, separated by spaces.
    std::string entries() const
    {
        return QDir(m_folder.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)
            .join(u' ')
            .toStdString();
    }

    // An editor's save: through a file renamed over the target, or written in place.
    void renamedSave(const QByteArray &bytes) const
    {
        writeFile(m_folder.filePath(".settings.json.swp"), bytes);
        ASSERT_EQ(::rename(QFile::encodeName(m_folder.filePath(".settings.json.swp")).constData(), target().c_str()),
                  0);
    }
    void inPlaceSave(const QByteArray &bytes) const { writeFile(m_folder.filePath("settings.json"), bytes); }

private:
    QTemporaryDir m_folder;
};

// The other program saving by rename each time a moment comes, `count` times at most.
std::function<void(Folder &)> renamedSaves(int count)
{
    return [count, made = 0](Folder &t) mutable {
        if (made < count)
            t.renamedSave("save " + QByteArray::number(++made));
    };
}

std::string save(int number)
{
    return "save " + std::to_string(number);
}

enum class Throws { nothing, keptChanging, failure };

} // namespace

TEST(EditedFileTest, AnotherProgramsSaveAtAnyStepIsKept)
{
    Folder folder;
    struct Case
    {
        const char *name;
        bool fileAtFirst;
        // What the other program does at each moment.
        std::map<Moment, std::function<void(Folder &)>> saves;
        bool replaced;
        std::optional<std::string> expected;
        Throws throws = Throws::nothing;
    } cases[] = {
        {"nobody else", true, {}, true, "ours"},
        {"no file, nobody else", false, {}, true, "ours"},
        {"renamed save as ours takes the name",
         true,
         {{Moment::beforePlacing, [](Folder &t) { t.renamedSave("theirs"); }}},
         false,
         "theirs"},
        {"in-place save as ours takes the name",
         true,
         {{Moment::beforePlacing, [](Folder &t) { t.inPlaceSave("theirs, in place"); }}},
         false,
         "theirs, in place"},
        {"file removed as ours takes the name",
         true,
         {{Moment::beforePlacing, [](Folder &t) { ASSERT_EQ(::unlink(t.target().c_str()), 0); }}},
         false,
         std::nullopt},
        {"file created where there was none",
         false,
         {{Moment::beforePlacing, [](Folder &t) { t.inPlaceSave("theirs"); }}},
         false,
         "theirs"},
        // The first save is found in what ours displaced; the second lands
        // on ours before the first is put back, and is the one that stays.
        {"two saves, before and after ours took the name",
         true,
         {{Moment::beforePlacing, [](Folder &t) { t.renamedSave("first"); }},
          {Moment::afterPlacing, [](Folder &t) { t.renamedSave("second"); }}},
         false,
         "second"},
        // The second save frees ours; the third, made the same way, may get
        // its inode number and must not pass for ours as the first is put back.
        {"three saves, two after ours took the name",
         true,
         {{Moment::beforePlacing, [](Folder &t) { t.renamedSave("first"); }},
          {Moment::afterPlacing,
           [](Folder &t) {
               t.renamedSave("second");
               t.renamedSave("third");
           }}},
         false,
         "third"},
        // A save in place while ours has the name goes into ours: it stays,
        // and ours does not count as placed, since it no longer holds our bytes.
        {"in-place save into ours",
         true,
         {{Moment::afterPlacing, [](Folder &t) { t.inPlaceSave("theirs, into ours"); }}},
         false,
         "theirs, into ours"},
        // The first save is put back in place of ours, which the second went
        // into: ours comes back with their bytes and goes back in turn.
        {"renamed save, then an in-place save into ours",
         true,
         {{Moment::beforePlacing, [](Folder &t) { t.renamedSave("first"); }},
          {Moment::afterPlacing, [](Folder &t) { t.inPlaceSave("second, into ours"); }}},
         false,
         "second, into ours"},
        // Ours replaced the very file read, and a save by rename replaces
        // ours (an editor with an older buffer, say): it stays, and ours does
        // not count as placed, so that the edit starts over from that save.
        {"save after ours took the name",
         true,
         {{Moment::afterPlacing, [](Folder &t) { t.renamedSave("later"); }}},
         false,
         "later"},
        {"no file, save after ours took the name",
         false,
         {{Moment::afterPlacing, [](Folder &t) { t.renamedSave("later"); }}},
         false,
         "later"},
        // Each save put back brings back a newer one, until the put backs run
        // out: the newest goes back in place of the older one at the name.
        {"saves at every put back, then no more",
         true,
         {{Moment::beforePlacing, renamedSaves(1)}, {Moment::puttingBack, renamedSaves(EditedFile::maximumPutBacks)}},
         false,
         save(EditedFile::maximumPutBacks),
         Throws::keptChanging},
        // A save yet newer than the one brought back last has the name: it stays.
        {"saves at every put back and once more",
         true,
         {{Moment::beforePlacing, [](Folder &t) { t.renamedSave("first"); }},
          {Moment::puttingBack, renamedSaves(EditedFile::maximumPutBacks + 1)}},
         false,
         save(EditedFile::maximumPutBacks + 1),
         Throws::keptChanging},
        // The first save is back at the name, and the second, brought back in
        // its place, is under the temporary name when putting back fails.
        {"a failure while putting back",
         true,
         {{Moment::beforePlacing, [](Folder &t) { t.renamedSave("first"); }},
          {Moment::afterPlacing, [](Folder &t) { t.renamedSave("second"); }},
          {Moment::puttingBack,
           [looks = 0](Folder &) mutable {
               if (++looks == 2)
                   throw std::system_error(EIO, std::generic_category(), "exchange");
           }}},
         false,
         "second",
         Throws::failure},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(QFile::decodeName(folder.target().c_str()));
        if (c.fileAtFirst)
            folder.inPlaceSave("{\"a\": 1}");
        const EditedFile::Snapshot read = EditedFile::read(folder.target(), 1024);
        EditedFile::setTestHook([&](Moment moment) {
            const auto save = c.saves.find(moment);
            if (save != c.saves.end())
                save->second(folder);
        });
        const auto replace = [&] { return EditedFile::replaceIfUnchanged(folder.target(), read, "ours", 1024); };
        switch (c.throws) {
        case Throws::nothing:
            EXPECT_EQ(replace(), c.replaced);
            break;
        case Throws::keptChanging:
            EXPECT_THROW(replace(), EditedFile::KeptChanging);
            break;
        case Throws::failure:
            EXPECT_THROW(replace(), std::system_error);
            break;
        }
        EditedFile::setTestHook({});
        EXPECT_EQ(folder.content(), c.expected);
        // Nothing of ours or of what we displaced is left beside it.
        EXPECT_EQ(folder.entries(), c.expected ? "settings.json" : "");
    }
}

// Once the put backs run out, the newest save goes back to the name; where
// that rename fails, it stays under the temporary name for the caller to
// keep, and the name keeps the older save it had.
TEST(EditedFileTest, ANewestSaveThatCannotBeMovedBackStaysUnderTheTemporaryName)
{
    Folder folder;
    folder.inPlaceSave("{\"a\": 1}");
    const EditedFile::Snapshot read = EditedFile::read(folder.target(), 1024);
    int putBacks = 0;
    std::optional<FailingRenames> failing;
    EditedFile::setTestHook([&](Moment moment) {
        if (moment == Moment::beforePlacing)
            folder.renamedSave("first");
        if (moment != Moment::puttingBack)
            return;
        if (++putBacks <= EditedFile::maximumPutBacks)
            folder.renamedSave(QByteArray::fromStdString(save(putBacks)));
        else
            failing.emplace(QFile::decodeName(folder.target().c_str()), EIO);
    });
    EXPECT_THROW(EditedFile::replaceIfUnchanged(folder.target(), read, "ours", 1024), std::system_error);
    EditedFile::setTestHook({});
    failing.reset();

    EXPECT_EQ(folder.content(), save(EditedFile::maximumPutBacks - 1));
    const QStringList left = QDir(QFileInfo(QFile::decodeName(folder.target().c_str())).path())
                                 .entryList({".settings.json.*.tmp"}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(left.size(), 1);
    QFile kept(QFileInfo(QFile::decodeName(folder.target().c_str())).path() + u'/' + left.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll().toStdString(), save(EditedFile::maximumPutBacks));
}
