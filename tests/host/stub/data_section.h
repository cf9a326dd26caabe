// The stub's globals on the host. In the image they live in the data
// section (image/data_section.S); here data_section.cpp defines them with the
// same load-time values.
#pragma once

namespace stub_test {

// Puts every global back to its load-time value.
void reset_data_section();

}  // namespace stub_test
