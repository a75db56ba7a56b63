// String lists and the split and join helpers.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qelo_test.h"
#include "qelocore.h"

namespace {

using qelo::test::fail;
using Texts = std::vector<std::string>;

// These tests cover the C string list and the calls that split text into it, join it and subtract
// one list from another. Calls that can add items take the address of the list pointer, because
// growth may move the block; callers must go on with the updated pointer. Tests keep their lists
// in two fixture members that are freed at the end, or free local ones themselves. The last group
// repeats the main operations with failing allocations and expects the lists to be left as they
// were.
class SzListTest : public qelo::test::RootTest {
protected:
    // Runs even when an ASSERT has left the test early, so lists held in the members are freed
    // then too. Many tests leave one or both null, which the free call has to accept.
    void TearDown() override {
        TORVCSzListFree(list_);
        TORVCSzListFree(other_);
        RootTest::TearDown();
    }

    // Copies the texts, so the result stays valid after the list changes or is freed. A null list
    // reads as empty.
    static Texts items(const TORVSzList *list) {
        Texts texts;
        for (int32_t index = 0; list != nullptr && index < list->nItem; ++index)
            texts.emplace_back(list->pszItem[index]);
        return texts;
    }

    // Each push may replace list, so only the pointer held after the last one is returned. The
    // caller owns it.
    static TORVSzList *make(const Texts &texts) {
        TORVSzList *list = TORVCSzListAlloc(1024);
        for (const std::string &text : texts)
            TORVCSzListPush(&list, text.c_str());
        return list;
    }

    TORVSzList *list_ = nullptr;
    TORVSzList *other_ = nullptr;
};

TEST_F(SzListTest, PushGrowsTheListAndUpdatesTheHandle) {
    list_ = TORVCSzListAlloc(1024);
    ASSERT_NE(list_, nullptr);
    EXPECT_EQ(list_->nItem, 0);
    const TORVSzList *first_block = list_;
    bool moved = false;
    for (int index = 0; index < 5000; ++index) {
        // The tail of 0 to 49 letters varies the item lengths: item 49 has 49 of them, item 50
        // none. The second loop builds the same texts again to compare.
        std::string text = "item-" + std::to_string(index) + std::string(static_cast<size_t>(index % 50), 'x');
        // Push returns the new number of items, not the index of the added one.
        ASSERT_EQ(TORVCSzListPush(&list_, text.c_str()), index + 1);
        moved = moved || list_ != first_block;
        ASSERT_GE(list_->nAlloc, list_->nItem);
    }
    EXPECT_TRUE(moved) << "the pointer array is expected to live in the list's own block";
    for (int index = 0; index < 5000; ++index) {
        std::string text = "item-" + std::to_string(index) + std::string(static_cast<size_t>(index % 50), 'x');
        ASSERT_STREQ(list_->pszItem[index], text.c_str());
        // Compares addresses: Get hands out the stored pointer itself, not a copy.
        ASSERT_EQ(TORVCSzListGet(list_, index), list_->pszItem[index]);
    }
    EXPECT_EQ(TORVCSzListGet(list_, -1), nullptr);
    EXPECT_EQ(TORVCSzListGet(list_, 5000), nullptr);
    EXPECT_EQ(TORVCSzListGet(nullptr, 0), nullptr);
}

// A new list keeps its first texts in its own block.  Whatever the size
// hint, texts small and large, the growth out of that block, and an
// emptied list used again must keep every item where it was stored.
TEST_F(SzListTest, ItemsStayInPlaceThroughGrowthAndReuse) {
    // The value is only a hint: a negative, zero or huge one must still give a working list.
    const int hints[] = {-1, 0, 1, 64, 1024, 1 << 30};
    const size_t lengths[] = {0, 1, 7, 100, 839, 840, 841, 5000};
    // Eight lengths over 40 items use each length five times, and the changing letter sets
    // neighbours apart. Item 0 is empty, item 1 is "b" and item 2 is seven times "c".
    auto text_of = [&](int index) {
        const size_t length = lengths[static_cast<size_t>(index) % std::size(lengths)];
        return std::string(length, static_cast<char>('a' + index % 26));
    };
    for (int hint : hints) {
        SCOPED_TRACE("hint " + std::to_string(hint));
        TORVSzList *list = TORVCSzListAlloc(hint);
        ASSERT_NE(list, nullptr);
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            Texts expected;
            std::vector<const char *> stored;
            for (int index = 0; index < 40; ++index) {
                // At the last slot of the first block, an item of the list
                // itself is pushed: the growth must not lose its text.
                const bool own = list->nItem > 0 && list->nItem == list->nAlloc;
                const std::string text = own ? list->pszItem[0] : text_of(index);
                ASSERT_EQ(TORVCSzListPush(&list, own ? list->pszItem[0] : text.c_str()), index + 1);
                expected.push_back(text);
                // Taken after the push, through the updated list. The pointer array may move
                // later, but the text must stay at this address, because callers may keep pointers
                // to items.
                stored.push_back(list->pszItem[index]);
            }
            EXPECT_EQ(items(list), expected);
            for (size_t index = 0; index < stored.size(); ++index)
                ASSERT_EQ(list->pszItem[index], stored[index]) << index;
            // Emptied three ways in turn; the list is used again after each.
            if (round == 0) {
                EXPECT_EQ(TORVCSzListRemoveAll(list), 0);
            } else if (round == 1) {
                while (list->nItem > 0)
                    ASSERT_EQ(TORVCSzListShift(list), 0);
            } else {
                // Sub reports success with 1, where RemoveAll and Shift report it with 0.
                ASSERT_EQ(TORVCSzListSub(list, list, 0), 1);
            }
            EXPECT_EQ(list->nItem, 0);
        }
        // After three rounds of filling and emptying, the list must still take split fields from
        // position 0 on.
        ASSERT_EQ(TORVCStrSep("x:y:z", ":", &list), 3);
        EXPECT_EQ(items(list), (Texts{"x", "y", "z"}));
        TORVCSzListFree(list);
    }
}

// A list that never leaves its first block, emptied while its texts spill
// into chunks of their own, goes back to its own room.
TEST_F(SzListTest, AListInItsFirstBlockIsReusedAfterItsTextsSpilled) {
    list_ = TORVCSzListAlloc(64);
    const std::string big(3000, 'b');
    for (int round = 0; round < 100; ++round) {
        // The results 1, 2 and 3 in every round show that RemoveAll really set the count back to
        // zero.
        ASSERT_EQ(TORVCSzListPush(&list_, "small"), 1);
        ASSERT_EQ(TORVCSzListPush(&list_, big.c_str()), 2);
        ASSERT_EQ(TORVCSzListPush(&list_, std::string(200, 'm').c_str()), 3);
        ASSERT_EQ(items(list_), (Texts{"small", big, std::string(200, 'm')}));
        ASSERT_EQ(TORVCSzListRemoveAll(list_), 0);
    }
}

TEST_F(SzListTest, ItemsAreCopiesOfTheirOwn) {
    char text[] = "same";
    ASSERT_EQ(TORVCSzListPush(&list_, text), 1);  // a null handle gets a new list
    ASSERT_EQ(TORVCSzListPush(&list_, text), 2);
    // Changes the source buffer after the pushes; the items must not follow it.
    text[0] = 'X';
    EXPECT_EQ(items(list_), (Texts{"same", "same"}));
    // Two equal texts do not share storage: writing to item 0 gives "came" and leaves item 1 as
    // "same".
    list_->pszItem[0][0] = 'c';
    std::string long_text(100000, 'L');
    ASSERT_EQ(TORVCSzListPush(&list_, long_text.c_str()), 3);
    ASSERT_EQ(TORVCSzListPush(&list_, "after"), 4);
    EXPECT_EQ(items(list_), (Texts{"came", "same", long_text, "after"}));
}

TEST_F(SzListTest, PushRefusesANullText) {
    list_ = make({"a"});
    // A null text is refused and adds nothing, so the list still holds one item below.
    EXPECT_EQ(TORVCSzListPush(&list_, nullptr), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_INVALID_ARG);
    EXPECT_EQ(TORVCSzListPush(nullptr, "a"), -1);
    EXPECT_EQ(items(list_), (Texts{"a"}));
}

TEST_F(SzListTest, FindGivesTheFirstEqualItem) {
    list_ = make({"b", "a", "B", "a"});
    // "a" stands at 1 and 3, and the lower index is returned. Case counts, so "B" is found at 2
    // and not at 0.
    EXPECT_EQ(TORVCSzListFind(list_, "a"), 1);
    EXPECT_EQ(TORVCSzListFind(list_, "B"), 2);
    EXPECT_EQ(TORVCSzListFind(list_, "c"), -1);
    EXPECT_EQ(TORVCSzListFind(list_, ""), -1);
}

TEST_F(SzListTest, ShiftAndRemoveAllKeepTheListUsable) {
    list_ = make({"a", "b", "c"});
    EXPECT_EQ(TORVCSzListShift(list_), 0);
    EXPECT_EQ(items(list_), (Texts{"b", "c"}));
    EXPECT_EQ(TORVCSzListShift(list_), 0);
    EXPECT_EQ(TORVCSzListShift(list_), 0);
    // Shifting an empty list is an error, which lets a caller drain a list until -1.
    EXPECT_EQ(TORVCSzListShift(list_), -1);
    EXPECT_EQ(list_->nItem, 0);
    ASSERT_EQ(TORVCSzListPush(&list_, "d"), 1);
    EXPECT_EQ(items(list_), (Texts{"d"}));

    // A list used as a queue: its texts stay intact across many rounds.
    for (int round = 0; round < 2000; ++round) {
        // One item is always waiting, so the push makes two and the shift leaves the new one.
        // Round 0 pushes "0", drops "d" and keeps "0" in front.
        ASSERT_EQ(TORVCSzListPush(&list_, std::to_string(round).c_str()), 2);
        ASSERT_EQ(TORVCSzListShift(list_), 0);
        ASSERT_STREQ(list_->pszItem[0], std::to_string(round).c_str());
    }
    EXPECT_EQ(TORVCSzListRemoveAll(list_), 0);
    EXPECT_EQ(list_->nItem, 0);
    ASSERT_EQ(TORVCSzListPush(&list_, "e"), 1);
    EXPECT_EQ(items(list_), (Texts{"e"}));
}

// The texts of both lists and what must be left of the first; name only labels a failure.
struct SubCase {
    const char *name;
    Texts list;
    Texts remove;
    Texts expected;
};

TEST_F(SzListTest, SubRemovesEveryCopyAndKeepsOrder) {
    // Matching is by whole text and exact case: "A" does not remove "a", and "ab" leaves "a" and
    // "abc" alone. A text repeated in the removal list has no further effect.
    const SubCase cases[] = {
        {"every copy", {"a", "b", "a", "c", "a"}, {"a"}, {"b", "c"}},
        {"order kept", {"5", "4", "3", "2", "1"}, {"4", "2"}, {"5", "3", "1"}},
        {"nothing matches", {"a", "b"}, {"c", "A"}, {"a", "b"}},
        {"empty removal", {"a", "b"}, {}, {"a", "b"}},
        {"empty list", {}, {"a"}, {}},
        {"everything", {"x", "y", "x"}, {"y", "x", "x"}, {}},
        {"empty texts", {"", "a", ""}, {""}, {"a"}},
        {"prefixes are not equal", {"ab", "a", "abc"}, {"ab"}, {"a", "abc"}},
    };
    for (const SubCase &c : cases) {
        SCOPED_TRACE(c.name);
        TORVSzList *list = make(c.list);
        TORVSzList *remove = make(c.remove);
        EXPECT_EQ(TORVCSzListSub(list, remove, 0), 1);
        EXPECT_EQ(items(list), c.expected);
        // The removal list is only read and must come out unchanged.
        EXPECT_EQ(items(remove), c.remove);
        TORVCSzListFree(list);
        TORVCSzListFree(remove);
    }
}

TEST_F(SzListTest, SubOfAListFromItselfEmptiesIt) {
    list_ = make({"a", "b", "a"});
    // Both arguments are the same list, so items must not vanish from the removal side while they
    // are still needed for comparing.
    EXPECT_EQ(TORVCSzListSub(list_, list_, 0), 1);
    EXPECT_EQ(list_->nItem, 0);
}

TEST_F(SzListTest, SubHandlesLargeLists) {
    list_ = TORVCSzListAlloc(1024);
    other_ = TORVCSzListAlloc(1024);
    // The first list gets 0 to 49999 twice, the second the odd numbers up to 99999. Only the even
    // values remain, 25000 in each half, 50000 in all.
    for (int index = 0; index < 100000; ++index) {
        TORVCSzListPush(&list_, std::to_string(index % 50000).c_str());
        if (index % 2 == 1)
            TORVCSzListPush(&other_, std::to_string(index).c_str());
    }
    ASSERT_EQ(TORVCSzListSub(list_, other_, 0), 1);
    ASSERT_EQ(list_->nItem, 50000);
    // Order is kept across both halves: item 24999 is 49998, and item 25000 starts again at 0.
    for (int index = 0; index < 50000; ++index)
        ASSERT_EQ(std::atoi(list_->pszItem[index]), (2 * index) % 50000);
}

TEST_F(SzListTest, SubRefusesNullLists) {
    list_ = make({"a"});
    // For this call 0 means failure, unlike most of the list calls.
    EXPECT_EQ(TORVCSzListSub(list_, nullptr, 0), 0);
    EXPECT_EQ(TORVCSzListSub(nullptr, list_, 0), 0);
    EXPECT_EQ(items(list_), (Texts{"a"}));
}

// The separators are a set of single characters, each of which splits, not one string to match as
// a whole.
struct SepCase {
    const char *text;
    const char *separators;
    Texts fields;
};

TEST_F(SzListTest, StrSepKeepsEmptyFieldsAndTrimsNothing) {
    // A text with n separators gives n + 1 fields: "a,,b," has three commas and gives four, two of
    // them empty. An empty text is therefore one empty field, and without separators the whole
    // text is one field.
    const SepCase cases[] = {
        {"a,b,c", ",", {"a", "b", "c"}},
        {"a,,b,", ",", {"a", "", "b", ""}},
        {"", ",", {""}},
        {",", ",", {"", ""}},
        {" a , b ", ",", {" a ", " b "}},
        {"1:2,3", ":,", {"1", "2", "3"}},
        {"abc", "", {"abc"}},
        {"home::/x", ":", {"home", "", "/x"}},
    };
    for (const SepCase &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\" at \"" + c.separators + "\"");
        TORVSzList *list = TORVCSzListAlloc(1024);
        std::string before = c.text;
        EXPECT_EQ(TORVCStrSep(c.text, c.separators, &list), static_cast<int>(c.fields.size()));
        EXPECT_EQ(items(list), c.fields);
        // The split must not write into its input, which here is a string literal.
        EXPECT_EQ(before, c.text);
        TORVCSzListFree(list);
    }
}

TEST_F(SzListTest, StrSepAppendsToTheList) {
    list_ = make({"first"});
    // The result is the size of the whole list, not the number of fields added: 1 + 2 gives 3 at
    // first, and 41 after the twentieth call.
    for (int index = 0; index < 20; ++index)
        ASSERT_EQ(TORVCStrSep("x:y", ":", &list_), 2 * index + 3);
    EXPECT_EQ(list_->nItem, 41);
    EXPECT_STREQ(list_->pszItem[0], "first");
    EXPECT_STREQ(list_->pszItem[40], "y");
    // Fields split from one text are separate items.
    list_->pszItem[1][0] = 'X';
    // Item 1 is "x", one character and its terminator, so this write stays inside the item. It
    // would show in item 2 if the fields shared storage.
    list_->pszItem[1][1] = '\0';
    EXPECT_STREQ(list_->pszItem[2], "y");
}

TEST_F(SzListTest, StrSepRefusesNullArguments) {
    list_ = TORVCSzListAlloc(1024);
    EXPECT_EQ(TORVCStrSep(nullptr, ",", &list_), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_INVALID_ARG);
    EXPECT_EQ(TORVCStrSep("a", nullptr, &list_), -1);
    EXPECT_EQ(TORVCStrSep("a", ",", nullptr), -1);
    EXPECT_EQ(list_->nItem, 0);
}

TEST_F(SzListTest, JoinGivesAMallocedTextAndItsSize) {
    list_ = make({"user", "1000", "home/x"});
    char *joined = nullptr;
    int size = 0;
    ASSERT_EQ(TORVCStrJoin(list_->pszItem, list_->nItem, ":", &joined, &size), 0);
    EXPECT_STREQ(joined, "user:1000:home/x");
    // The size counts the terminator: 4 + 1 + 4 + 1 + 6 characters are 16, so 17.
    EXPECT_EQ(size, static_cast<int>(strlen("user:1000:home/x")) + 1);
    // The text belongs to the caller and must be freed before joined is used for the next one.
    free(joined);

    ASSERT_EQ(TORVCStrJoin(list_->pszItem, 1, ", ", &joined, &size), 0);
    EXPECT_STREQ(joined, "user");
    free(joined);

    // Joining no items still succeeds with an allocated empty text of size 1, which has to be
    // freed like the others.
    ASSERT_EQ(TORVCStrJoin(list_->pszItem, 0, ":", &joined, &size), 0);
    EXPECT_STREQ(joined, "");
    EXPECT_EQ(size, 1);
    free(joined);

    EXPECT_EQ(TORVCStrJoin(nullptr, 2, ":", &joined, &size), -1);
    EXPECT_EQ(TORVCStrJoin(list_->pszItem, 2, nullptr, &joined, &size), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_INVALID_ARG);
}

// ------------------------------------------------------------ out of memory

class SzListMemoryTest : public SzListTest {
protected:
    // A skip raised here keeps the test body from running, but TearDown still follows, so the base
    // set-up has to come first.
    void SetUp() override {
        SzListTest::SetUp();
        if (!qelo::test::malloc_faults_available())
            GTEST_SKIP() << "allocation faults need the plain allocator";
    }

    static void expect_no_memory() { EXPECT_EQ(TORVCErrGet(), TORV_ERR_NO_MEMORY); }
};

TEST_F(SzListMemoryTest, AllocReportsNoMemory) {
    fail("malloc");
    EXPECT_EQ(TORVCSzListAlloc(1024), nullptr);
    expect_no_memory();
}

TEST_F(SzListMemoryTest, FailedGrowthLeavesTheListAsItWas) {
    list_ = TORVCSzListAlloc(1024);
    // Fills every slot, so that the next push cannot succeed without growing the list.
    while (list_->nItem < list_->nAlloc)
        TORVCSzListPush(&list_, "fill");
    TORVSzList *before = list_;
    int count = list_->nItem;
    fail("malloc").always();
    EXPECT_EQ(TORVCSzListPush(&list_, "one more"), -1);
    expect_no_memory();
    EXPECT_EQ(TORVCStrSep("a,b", ",", &list_), -1);
    qelo::test::clear_faults();
    // The failed growth must leave the old block in place and the handle pointing to it, or the
    // caller would lose the list.
    EXPECT_EQ(list_, before);
    EXPECT_EQ(list_->nItem, count);
    EXPECT_EQ(TORVCSzListPush(&list_, "one more"), count + 1);
}

TEST_F(SzListMemoryTest, FailedTextAllocationIsReported) {
    list_ = TORVCSzListAlloc(1024);
    TORVCSzListPush(&list_, "a");
    std::string big(1 << 20, 'b');  // larger than any arena chunk: needs an allocation of its own
    fail("malloc");
    EXPECT_EQ(TORVCSzListPush(&list_, big.c_str()), -1);
    expect_no_memory();
    // A text that could not be stored must not be counted, or the list would have an item without
    // a text.
    EXPECT_EQ(items(list_), (Texts{"a"}));
}

TEST_F(SzListMemoryTest, SubAndJoinReportNoMemory) {
    list_ = make({"a", "b", "a"});
    other_ = make({"a"});
    fail("malloc").always();
    EXPECT_EQ(TORVCSzListSub(list_, other_, 0), 0);
    expect_no_memory();
    char *joined = nullptr;
    int size = 0;
    EXPECT_EQ(TORVCStrJoin(list_->pszItem, list_->nItem, ":", &joined, &size), -1);
    expect_no_memory();
    // Cleared before the items are read back, because items() allocates too.
    qelo::test::clear_faults();
    EXPECT_EQ(joined, nullptr);
    // Sub must fail as a whole: a list with only some of its copies of "a" removed would be wrong
    // for the caller.
    EXPECT_EQ(items(list_), (Texts{"a", "b", "a"}));
}

}  // namespace
