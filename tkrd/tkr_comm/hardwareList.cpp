/*
 * Keeps one list of components for the whole process, at most one entry per frame and cage, in the
 * order they were added. The public list operations take the lock through a scoped guard, find
 * their entry by a linear search and then change the list or copy data out, so no caller gets a
 * pointer into it. Sorting is done on a view of the list and leaves the stored order alone.
 */
#include "hardwareList.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

namespace {

// Zeroes the whole field first, so the text is always terminated and a null `src` gives an empty
// one. `size` must be at least 1. A 20-character name in a 16-byte field keeps its first 15.
void boundedCopy(char* dst, size_t size, const char* src)
{
    std::memset(dst, 0, size);
    if (src) std::strncpy(dst, src, size - 1);
}

pthread_mutex_t hardwareListMut;
pthread_once_t hardwareListOnce = PTHREAD_ONCE_INIT;

// The lock is made once for the process: a later hardwareList object
// initialising it again could do so while another thread holds it.
void makeLock()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // With this type a second lock by the holding thread returns an error instead of hanging.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&hardwareListMut, &attr);
    pthread_mutexattr_destroy(&attr);
}

// Scoped hold of the list's lock.
class hwListMut {
public:
    hwListMut()
    {
        // Makes the lock usable even if this runs before any constructor has; later calls do
        // nothing.
        pthread_once(&hardwareListOnce, makeLock);
        pthread_mutex_lock(&hardwareListMut);
    }
    ~hwListMut() { pthread_mutex_unlock(&hardwareListMut); }
    hwListMut(const hwListMut&) = delete;
    hwListMut& operator=(const hwListMut&) = delete;
};

// Drops the top byte of the word, so entries that differ only there compare as equal.
uint32_t sortKey(const loc_id_t& l) { return locWord(l) & 0xFFFFFFu; }

}  // namespace

std::vector<ComponentInfo> hardwareList::hwList;

ComponentInfo::ComponentInfo() : locid{}
{
    std::memset(compName, 0, sizeof compName);
    std::memset(compType, 0, sizeof compType);
    std::memset(compLCode, 0, sizeof compLCode);
}

ComponentInfo::ComponentInfo(loc_id_t _loc_id, const char* cname, const char* ctype,
                             const char* ccode)
    : locid(_loc_id)
{
    boundedCopy(compName, sizeof compName, cname);
    boundedCopy(compType, sizeof compType, ctype);
    boundedCopy(compLCode, sizeof compLCode, ccode);
}

void ComponentInfo::setName(const char* cname) { boundedCopy(compName, sizeof compName, cname); }

void ComponentInfo::setLocationCode(const char* ccode)
{
    boundedCopy(compLCode, sizeof compLCode, ccode);
}

void ComponentInfo::getData(ComponentInfo& c) const
{
    c.locid = locid;
    std::memcpy(c.compName, compName, sizeof compName);
    std::memcpy(c.compType, compType, sizeof compType);
    std::memcpy(c.compLCode, compLCode, sizeof compLCode);
}

hardwareList::hardwareList()
{
    if (!init_done) {
        pthread_once(&hardwareListOnce, makeLock);
        init_done = true;
    }
}

// Takes no lock itself, because its callers already hold it. The list size means not found.
unsigned hardwareList::indexOf(loc_id_t loc) const
{
    for (unsigned i = 0; i < hwList.size(); ++i)
        if (sameFrameCage(hwList[i].locid, loc)) return i;
    return static_cast<unsigned>(hwList.size());
}

void hardwareList::addComponent(loc_id_t loc, const char* cname, const char* ctype,
                                const char* compLCode)
{
    hwListMut g;
    if (indexOf(loc) != hwList.size()) return;
    hwList.emplace_back(loc, cname, ctype, compLCode);
}

void hardwareList::removeComponent(loc_id_t loc)
{
    hwListMut g;
    unsigned i = indexOf(loc);
    if (i != hwList.size()) hwList.erase(hwList.begin() + i);
}

void hardwareList::removeSwitchesInFrame(unsigned frame)
{
    hwListMut g;
    hwList.erase(std::remove_if(hwList.begin(), hwList.end(),
                                [frame](const ComponentInfo& c) {
                                    return c.locid.frame == frame && c.locid.type == 0;
                                }),
                 hwList.end());
}

void hardwareList::getEntry(loc_id_t loc, ComponentInfo& c)
{
    hwListMut g;
    unsigned i = indexOf(loc);
    if (i != hwList.size()) hwList[i].getData(c);
}

// The position can go stale once the lock is released, since a removal shifts the later entries
// down.
unsigned hardwareList::getIndex(loc_id_t loc)
{
    hwListMut g;
    return indexOf(loc);
}

void hardwareList::getSortedList(std::list<ComponentInfo>& hlist)
{
    hwListMut g;
    // Pointers are sorted instead of entries; they stay valid because the held lock keeps the
    // vector from changing.
    std::vector<const ComponentInfo*> order;
    order.reserve(hwList.size());
    for (const ComponentInfo& c : hwList) order.push_back(&c);
    std::stable_sort(order.begin(), order.end(),
                     [](const ComponentInfo* a, const ComponentInfo* b) {
                         return sortKey(a->locid) < sortKey(b->locid);
                     });
    for (const ComponentInfo* c : order) {
        ComponentInfo copy;
        c->getData(copy);
        hlist.push_back(copy);
    }
}
