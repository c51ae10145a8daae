// An archive's members as folders listed a page at a time (member_tree.h),
// over the member lists GNU tar writes ("./" prefixes, directories with and
// without their members, folders named only by their members' paths).
#include "decrypter/member_tree.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

Member member(std::string path, MemberKind kind = MemberKind::kFile) {
  Member m;
  m.path = std::move(path);
  m.kind = kind;
  return m;
}

// Each entry as "name path member [folder children]".
std::vector<std::string> shown(const MemberTree& tree, std::string_view folder, size_t first = 0, size_t count = 100) {
  auto page = tree.list(folder, first, count);
  if (!page) return {"error: " + page.error().text()};
  std::vector<std::string> out;
  for (const auto& e : page->entries) {
    out.push_back(e.name + " " + e.path + " " + std::to_string(e.member) +
                  (e.folder ? " folder " + std::to_string(e.children) : ""));
  }
  out.push_back("of " + std::to_string(page->total));
  return out;
}

TEST(MemberTreeTest, FoldersFirstThenNamesAndFoldersOnlyNamed) {
  const MemberTree tree({
      member("./", MemberKind::kDirectory),       // 0: the top itself, no entry
      member("./logs/", MemberKind::kDirectory),  // 1
      member("./logs/b.log"),                     // 2
      member("./logs/a.log"),                     // 3
      member("zeta.txt"),                         // 4
      member("etc/conf/app.conf"),                // 5: etc and etc/conf only named
      member("alpha"),                            // 6
      member("logs//c.log"),                      // 7: the same logs folder
      member("alpha"),                            // 8: a second alpha, the later counts
      member("empty/", MemberKind::kDirectory),   // 9: a folder without entries
  });
  const struct {
    const char* folder;
    std::vector<std::string> entries;
  } cases[] = {
      {"",
       {"empty empty 9 folder 0", "etc etc -1 folder 1", "logs logs 1 folder 3", "alpha alpha 8", "zeta.txt zeta.txt 4",
        "of 5"}},
      {"logs", {"a.log logs/a.log 3", "b.log logs/b.log 2", "c.log logs/c.log 7", "of 3"}},
      {"etc", {"conf etc/conf -1 folder 1", "of 1"}},
      {"etc/conf", {"app.conf etc/conf/app.conf 5", "of 1"}},
      {"empty", {"of 0"}},
      {"zeta.txt", {"error: no such folder in the result: zeta.txt"}},
      {"nowhere", {"error: no such folder in the result: nowhere"}},
      {"./logs", {"error: no such folder in the result: ./logs"}},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(tree, c.folder), c.entries) << c.folder;
}

TEST(MemberTreeTest, ListsAPageAtATime) {
  std::vector<Member> members;
  for (int i = 0; i < 2500; ++i) members.push_back(member(fmt::format("flat/{:05}.log", i)));
  const MemberTree tree(members);
  EXPECT_EQ(shown(tree, ""), (std::vector<std::string>{"flat flat -1 folder 2500", "of 1"}));
  const auto page = shown(tree, "flat", 1000, 2);
  EXPECT_EQ(page,
            (std::vector<std::string>{"01000.log flat/01000.log 1000", "01001.log flat/01001.log 1001", "of 2500"}));
  EXPECT_EQ(shown(tree, "flat", 2499, 10).size(), 2u);
  EXPECT_EQ(shown(tree, "flat", 5000, 10), (std::vector<std::string>{"of 2500"}));
}

}  // namespace
}  // namespace orvane
