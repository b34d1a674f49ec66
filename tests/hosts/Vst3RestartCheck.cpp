// SPDX-License-Identifier: GPL-3.0-or-later
// A VST3 host of its own, on the SDK's interfaces alone, that loads a factory preset the way a host
// does (IComponent::setState, then IEditController::setComponentState) and records every
// restartComponent the plug-in sends: with which flags, from which thread, and whether the host's
// call had returned. Ardour 7.3 holds a non-recursive lock through a preset load that its
// restartComponent takes too, so a restart sent from inside the load, on the loading thread,
// freezes it. The plug-in must send none then, yet still tell the host once the load is over, and
// its controller must already hold the preset's values when the load returns.
//
// The program defines TARVIO_LV2_BUNDLE, TARVIO_VST3_MODULE_FOLDER and TARVIO_VST3_PRESETS (the
// .vstpreset folder); TARVIO_VST3_BUNDLE and TARVIO_VST3_PRESETS in the environment check another
// copy of the VST3 and its presets (an installed one, say).

#include "HostedTarvio.h"
#include "../HostileStates.h"

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace Steinberg;

namespace
{
/** The host: its application interface and the component handler the controller calls back. */
class RecordingHost final : public Vst::IHostApplication,
                            public Vst::IComponentHandler
{
public:
    struct Restart
    {
        int32 flags;
        std::thread::id thread;
        bool duringLoad;
    };

    /** Marks the thread and time of a load: restarts seen in between count as during it. */
    void beginLoad()
    {
        const std::lock_guard lock (mutex);
        loadingThread = std::this_thread::get_id();
        loading = true;
    }

    void endLoad()
    {
        const std::lock_guard lock (mutex);
        loading = false;
    }

    std::vector<Restart> restarts()
    {
        const std::lock_guard lock (mutex);
        return seen;
    }

    /** Waits up to `limit` for a restart with `flag` made outside a load, among those from the
        `first`th on.
    */
    bool waitForRestartAfterLoad (int32 flag, size_t first, std::chrono::milliseconds limit)
    {
        std::unique_lock lock (mutex);
        return changed.wait_for (lock, limit, [&]
                                 {
                                     for (auto i = first; i < seen.size(); ++i)
                                         if (! seen[i].duringLoad && (seen[i].flags & flag) != 0)
                                             return true;
                                     return false;
                                 });
    }

    std::thread::id loader()
    {
        const std::lock_guard lock (mutex);
        return loadingThread;
    }

    // IComponentHandler
    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }

    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        {
            const std::lock_guard lock (mutex);
            seen.push_back ({ flags, std::this_thread::get_id(), loading });
        }

        changed.notify_all();
        return kResultOk;
    }

    // IHostApplication
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char16 text[] = u"Tarvio restart check";
        std::copy (std::begin (text), std::end (text), name);
        return kResultOk;
    }

    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kNotImplemented;
    }

    // FUnknown: lives on the test's stack, longer than the plug-in.
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, Vst::IComponentHandler::iid))
        {
            *obj = static_cast<Vst::IComponentHandler*> (this);
            return kResultOk;
        }

        if (FUnknownPrivate::iidEqual (iid, Vst::IHostApplication::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        {
            *obj = static_cast<Vst::IHostApplication*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Restart> seen;
    std::thread::id loadingThread;
    bool loading = false;
};

template <typename Interface>
Interface* queryFrom (FUnknown* object)
{
    void* result = nullptr;
    return object != nullptr && object->queryInterface (Interface::iid, &result) == kResultOk ? static_cast<Interface*> (result) : nullptr;
}

/** Tarvio's VST3 module, its component and controller, connected and initialised as hosts do. */
class LoadedTarvio
{
public:
    explicit LoadedTarvio (RecordingHost& host)
    {
        const auto module = hosted_tarvio::bundleOf (hosted_tarvio::Format::vst3).getChildFile ("Contents/x86_64-linux/Tarvio.so");
        library = dlopen (module.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

        if (library == nullptr)
        {
            problem = "cannot load " + module.getFullPathName() + ": " + juce::String (dlerror());
            return;
        }

        using Entry = bool (*) (void*);
        using GetFactory = IPluginFactory* (*) ();
        auto entry = reinterpret_cast<Entry> (dlsym (library, "ModuleEntry"));
        auto getFactory = reinterpret_cast<GetFactory> (dlsym (library, "GetPluginFactory"));

        if (entry == nullptr || getFactory == nullptr || ! entry (library) || (factory = getFactory()) == nullptr)
        {
            problem = "the module has no working entry points";
            return;
        }

        for (int32 i = 0; i < factory->countClasses(); ++i)
        {
            PClassInfo info;

            if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
                factory->createInstance (info.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&component));
        }

        TUID controllerId;

        if (component == nullptr || component->initialize (static_cast<Vst::IHostApplication*> (&host)) != kResultOk
            || component->getControllerClassId (controllerId) != kResultOk
            || factory->createInstance (controllerId, Vst::IEditController::iid, reinterpret_cast<void**> (&controller)) != kResultOk
            || controller->initialize (static_cast<Vst::IHostApplication*> (&host)) != kResultOk
            || controller->setComponentHandler (&host) != kResultOk)
        {
            problem = "cannot make and initialise the component and its controller";
            return;
        }

        componentPoint = queryFrom<Vst::IConnectionPoint> (component);
        controllerPoint = queryFrom<Vst::IConnectionPoint> (controller);

        if (componentPoint == nullptr || controllerPoint == nullptr)
        {
            problem = "no connection points";
            return;
        }

        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
    }

    ~LoadedTarvio()
    {
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }

        for (auto* point : { componentPoint, controllerPoint })
            if (point != nullptr)
                point->release();

        if (controller != nullptr)
        {
            controller->setComponentHandler (nullptr);
            controller->terminate();
            controller->release();
        }

        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }

        if (factory != nullptr)
            factory->release();

        if (library != nullptr)
        {
            if (auto exit = reinterpret_cast<bool (*)()> (dlsym (library, "ModuleExit")))
                exit();

            dlclose (library);
        }
    }

    /** The controller's normalised value of the parameter with this title. */
    std::optional<double> normalisedValue (const juce::String& title) const
    {
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};

            if (controller->getParameterInfo (i, info) == kResultOk && juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) info.title)) == title)
                return controller->getParamNormalized (info.id);
        }

        return {};
    }

    juce::String problem;
    void* library = nullptr;
    IPluginFactory* factory = nullptr;
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
};

/** Loads a .vstpreset as hosts do: the component's state to the component, then the same to the
    controller, each through the SDK's preset file reader.
*/
bool loadPreset (LoadedTarvio& tarvio, const juce::File& file)
{
    juce::MemoryBlock data;

    if (! file.loadFileAsData (data))
        return false;

    MemoryStream stream (data.getData(), (TSize) data.getSize());
    Vst::PresetFile preset (&stream);

    if (! preset.readChunkList())
        return false;

    return preset.restoreComponentState (tarvio.component) && preset.restoreComponentState (tarvio.controller);
}
} // namespace

TEST (Vst3Restart, PresetLoadSendsNoRestartUntilTheHostCallReturns)
{
    RecordingHost host;
    LoadedTarvio tarvio (host);
    ASSERT_TRUE (tarvio.problem.isEmpty()) << tarvio.problem;

    const auto preset = hosted_tarvio::fromEnvironment ("TARVIO_VST3_PRESETS", juce::File (TARVIO_VST3_PRESETS))
                            .getChildFile ("Large Hall.vstpreset");
    ASSERT_TRUE (preset.existsAsFile()) << preset.getFullPathName();

    const auto before = host.restarts().size();
    host.beginLoad();
    const auto loaded = loadPreset (tarvio, preset);
    host.endLoad();
    ASSERT_TRUE (loaded);

    // What a host reads right after the load: the controller already holds the preset.
    const std::pair<const char*, double> expected[] { { "Tamano", 0.85 }, { "Amortiguacion", 0.35 }, { "Ancho", 1.0 }, { "Pre-delay", 35.0 / 250.0 } };

    for (const auto& [title, value] : expected)
    {
        const auto actual = tarvio.normalisedValue (title);
        ASSERT_TRUE (actual.has_value()) << title;
        EXPECT_NEAR (*actual, value, 1.0e-6) << title;
    }

    // The host still learns that the values changed, once its call has returned.
    EXPECT_TRUE (host.waitForRestartAfterLoad (Vst::kParamValuesChanged, before, std::chrono::seconds (5)))
        << "no restartComponent (kParamValuesChanged) after the load";

    const auto restarts = host.restarts();

    for (auto i = before; i < restarts.size(); ++i)
    {
        const auto& r = restarts[i];
        std::cout << "restartComponent (flags " << r.flags << ") " << (r.duringLoad ? "during" : "after") << " the load, "
                  << (r.thread == host.loader() ? "on the loading thread" : "on another thread") << "\n";
        EXPECT_FALSE (r.duringLoad && r.thread == host.loader())
            << "restartComponent (flags " << r.flags << ") from inside the host's call, on its thread: "
            << "a host that holds a lock through the load and takes it in restartComponent waits for ever";
    }
}

TEST (Vst3State, ARefusedStateIsAnsweredAsNotApplied)
{
    // IComponent::setState's answer is what a host tells its user: a state the plug-in took is
    // kResultTrue, one it refused (another plug-in's, or none of its parameters) kResultFalse.
    struct Case
    {
        const char* name;
        const char* xml;
        tresult expected;
    };

    const Case cases[] {
        { "the plug-in's state", R"(<PARAMETERS><PARAM id="mix" value="12"/></PARAMETERS>)", kResultTrue },
        { "another plug-in's root", R"(<PRESET><PARAM id="mix" value="12"/></PRESET>)", kResultFalse },
        { "no entry of the plug-in's", R"(<PARAMETERS><PARAM id="gain" value="0.5"/></PARAMETERS>)", kResultFalse },
        { "not a state at all", "", kResultFalse },
    };

    RecordingHost host;
    LoadedTarvio tarvio (host);
    ASSERT_TRUE (tarvio.problem.isEmpty()) << tarvio.problem;

    for (const auto& c : cases)
    {
        auto bytes = *c.xml != 0 ? hostile_states::wrap (c.xml) : std::string ("junk that is no state");
        MemoryStream stream (bytes.data(), (TSize) bytes.size());
        EXPECT_EQ (tarvio.component->setState (&stream), c.expected) << c.name;
    }
}
