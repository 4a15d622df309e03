#pragma once

#include <QtPlugin>

// What the root object of a user-interface plug-in ("chat", "conf") answers to.
// The launcher calls start() once, after start-up succeeded; false ends it.
class JVPlugin
{
public:
    virtual ~JVPlugin() = default;
    virtual bool start() = 0;
};

#define JVPlugin_iid "JVPlugin"
Q_DECLARE_INTERFACE(JVPlugin, JVPlugin_iid)
