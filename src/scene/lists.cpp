// The intrusive lists shared by the scene list, the free pools and the draw list. Nodes are
// records of any type whose first two fields are the links; the links are read and written as
// raw pointers so that no record is ever accessed through a type it does not have.
#include "scene/scene.h"

#include <cstring>

namespace {

void* PrevOf(const void* node)
{
    void* p;
    std::memcpy(&p, node, sizeof p);
    return p;
}

void* NextOf(const void* node)
{
    void* p;
    std::memcpy(&p, static_cast<const char*>(node) + sizeof(void*), sizeof p);
    return p;
}

void SetPrev(void* node, void* prev)
{
    std::memcpy(node, &prev, sizeof prev);
}

void SetNext(void* node, void* next)
{
    std::memcpy(static_cast<char*>(node) + sizeof(void*), &next, sizeof next);
}

} // namespace

int ListCarvePool(ListNode* header, int count, int size)
{
    char* block = reinterpret_cast<char*>(header->next);
    header->prev = nullptr;
    header->next = nullptr;
    for (int i = 0; i < count; i++) {
        void* node = block + size_t(i) * size_t(size);
        std::memset(node, 0, size_t(size));
        ListPushFront(header, node);
    }
    return 1;
}

void* ListPopFront(ListNode* header)
{
    void* node = header->next;
    if (node) {
        ListUnlink(node);
    }
    return node;
}

void ListPushFront(ListNode* header, void* node)
{
    ListInsertAfter(header, node);
}

void ListInsertAfter(void* at, void* node)
{
    void* next = NextOf(at);
    SetPrev(node, at);
    SetNext(node, next);
    if (next) {
        SetPrev(next, node);
    }
    SetNext(at, node);
}

void ListInsertBefore(void* at, void* node)
{
    ListInsertAfter(PrevOf(at), node);
}

void ListUnlink(void* node)
{
    void* prev = PrevOf(node);
    void* next = NextOf(node);
    SetNext(prev, next);
    if (next) {
        SetPrev(next, prev);
    }
}
