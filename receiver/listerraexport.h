#pragma once

// LISTERRA_EXPORT marks the classes and functions that make up the public
// surface of libListerra. The library is built with hidden symbols by
// default; only what carries this mark is visible to hosts.

#include <QtCore/qglobal.h>

#if defined(LISTERRA_BUILDING_LIBRARY)
#define LISTERRA_EXPORT Q_DECL_EXPORT
#else
#define LISTERRA_EXPORT Q_DECL_IMPORT
#endif
