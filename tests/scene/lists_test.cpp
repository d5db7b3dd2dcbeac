// The intrusive list primitives shared by the scene list, the pools and the draw list.
#include "scene/scene.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A record of another shape than ListNode: the lists only rely on the two leading links.
struct Item {
    Item* prev;
    Item* next;
    int value;
    char padding[20];
};

std::vector<int> Values(const ListNode& header)
{
    std::vector<int> out;
    const void* back = &header;
    for (Item* p = reinterpret_cast<Item*>(header.next); p; p = p->next) {
        EXPECT_EQ(static_cast<const void*>(p->prev), back) << "back link of node " << p->value;
        back = p;
        out.push_back(p->value);
    }
    return out;
}

TEST(NodeList, CarvePoolZeroesEveryNodeAndLeavesTheBlockStartLast)
{
    Item block[4];
    for (Item& item : block) {
        item.value = 99;
        item.prev = item.next = reinterpret_cast<Item*>(&block[3]);
    }
    ListNode pool = {nullptr, reinterpret_cast<ListNode*>(block)};
    EXPECT_EQ(ListCarvePool(&pool, 4, int(sizeof(Item))), 1);
    EXPECT_EQ(pool.prev, nullptr);
    EXPECT_EQ(pool.next, reinterpret_cast<ListNode*>(&block[3]));
    std::vector<Item*> order;
    for (Item* p = reinterpret_cast<Item*>(pool.next); p; p = p->next) {
        order.push_back(p);
        EXPECT_EQ(p->value, 0);
    }
    EXPECT_EQ(order, (std::vector<Item*>{&block[3], &block[2], &block[1], &block[0]}));
}

TEST(NodeList, PushInsertUnlinkAndPopKeepBothDirectionsConsistent)
{
    Item a{}, b{}, c{}, d{}, e{};
    a.value = 1;
    b.value = 2;
    c.value = 3;
    d.value = 4;
    e.value = 5;
    ListNode list = {nullptr, nullptr};
    EXPECT_EQ(ListPopFront(&list), nullptr);

    ListPushFront(&list, &b);
    ListPushFront(&list, &a);             // a b
    ListInsertAfter(&b, &d);              // a b d
    ListInsertBefore(&d, &c);             // a b c d
    ListInsertBefore(&a, &e);             // e a b c d: before the first node means after the header
    EXPECT_EQ(Values(list), (std::vector<int>{5, 1, 2, 3, 4}));

    ListUnlink(&c);
    EXPECT_EQ(Values(list), (std::vector<int>{5, 1, 2, 4}));
    EXPECT_EQ(c.prev, &b) << "an unlinked node keeps its own links";
    EXPECT_EQ(c.next, &d);

    ListUnlink(&d);  // the last node
    EXPECT_EQ(Values(list), (std::vector<int>{5, 1, 2}));
    EXPECT_EQ(ListPopFront(&list), &e);
    EXPECT_EQ(ListPopFront(&list), &a);
    EXPECT_EQ(ListPopFront(&list), &b);
    EXPECT_EQ(ListPopFront(&list), nullptr);
    EXPECT_EQ(list.next, nullptr);
}

} // namespace
