#pragma once

#include "page/page_file.h"
#include "straighten/imaging.h"

// Creates the component now and loads the page into it on a thread of its
// own, so that a lone run does not wait for the second decode after the
// measurement. The factory returned hands that component over once; its
// load_image waits for the load and reports it as a load made then would, so
// the run's lines keep their order. A component never handed over drops the
// page it loaded.
ComponentFactory start_loading(const ComponentFactory &create, const InputPage &page);
