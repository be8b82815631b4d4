/* A VST3 module that fails in one chosen way, for the scan's tests. Built once per fault with
   ZEL_FAULT set to one of the values below. The module exports what the hosting looks up on
   Linux: ModuleEntry, ModuleExit and GetPluginFactory, the factory being an object whose first
   member points at its table of functions (query, add and release a reference, then factory
   information, class count, class information, instance creation). It offers one class of the
   audio-effect category. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define FAULT_ABORT_ON_LOAD 1
#define FAULT_ABORT_IN_DESCRIPTOR 2
#define FAULT_HANG_IN_DESCRIPTOR 3
#define FAULT_ABORT_IN_INSTANTIATE 4
#define FAULT_HANG_IN_INSTANTIATE 5

#ifndef ZEL_FAULT
#error ZEL_FAULT must name the fault
#endif

#define EXPORTED __attribute__ ((visibility ("default")))

enum
{
    resultOk = 0,
    resultNoInterface = -1,
    resultFalse = 1,
    resultInvalidArgument = 2
};

struct FactoryInfo
{
    char vendor[64];
    char url[256];
    char email[128];
    int32_t flags;
};

struct ClassInfo
{
    char classId[16];
    int32_t cardinality;
    char category[32];
    char name[64];
};

struct Factory;

struct FactoryFunctions
{
    int32_t (*queryInterface) (struct Factory*, const char interfaceId[16], void** object);
    uint32_t (*addRef) (struct Factory*);
    uint32_t (*release) (struct Factory*);
    int32_t (*getFactoryInfo) (struct Factory*, struct FactoryInfo*);
    int32_t (*countClasses) (struct Factory*);
    int32_t (*getClassInfo) (struct Factory*, int32_t index, struct ClassInfo*);
    int32_t (*createInstance) (struct Factory*, const char* classId, const char* interfaceId, void** object);
};

struct Factory
{
    const struct FactoryFunctions* functions;
};

static void hang (void)
{
    for (;;)
        pause();
}

static int32_t queryInterface (struct Factory* self, const char interfaceId[16], void** object)
{
    (void)self;
    (void)interfaceId;
    *object = NULL;
    return resultNoInterface;
}

static uint32_t addRef (struct Factory* self)
{
    (void)self;
    return 1;
}

static uint32_t release (struct Factory* self)
{
    (void)self;
    return 1;
}

static int32_t getFactoryInfo (struct Factory* self, struct FactoryInfo* info)
{
    (void)self;
    memset (info, 0, sizeof (*info));
    strcpy (info->vendor, "ZEL test plug-ins");
    return resultOk;
}

static int32_t countClasses (struct Factory* self)
{
    (void)self;
    return 1;
}

static int32_t getClassInfo (struct Factory* self, int32_t index, struct ClassInfo* info)
{
    (void)self;
#if ZEL_FAULT == FAULT_ABORT_IN_DESCRIPTOR
    abort();
#elif ZEL_FAULT == FAULT_HANG_IN_DESCRIPTOR
    hang();
#endif
    if (index != 0)
        return resultInvalidArgument;
    memset (info, 0, sizeof (*info));
    memcpy (info->classId, "ZELfaultyplugin!", 16);
    info->cardinality = 0x7FFFFFFF;
    strcpy (info->category, "Audio Module Class");
    strcpy (info->name, "Faulty");
    return resultOk;
}

static int32_t createInstance (struct Factory* self, const char* classId, const char* interfaceId, void** object)
{
    (void)self;
    (void)classId;
    (void)interfaceId;
#if ZEL_FAULT == FAULT_ABORT_IN_INSTANTIATE
    abort();
#elif ZEL_FAULT == FAULT_HANG_IN_INSTANTIATE
    hang();
#endif
    *object = NULL;
    return resultFalse;
}

static const struct FactoryFunctions functions = {queryInterface, addRef,       release,       getFactoryInfo,
                                                  countClasses,   getClassInfo, createInstance};
static struct Factory factory = {&functions};

#if ZEL_FAULT == FAULT_ABORT_ON_LOAD
__attribute__ ((constructor)) static void abortOnLoad (void)
{
    abort();
}
#endif

EXPORTED int ModuleEntry (void* handle)
{
    (void)handle;
    return 1;
}

EXPORTED int ModuleExit (void)
{
    return 1;
}

EXPORTED struct Factory* GetPluginFactory (void)
{
    return &factory;
}
