// SPDX-License-Identifier: MIT
#include "convert/state.hpp"

#include <cstdlib>

uint8_t* g_input_image = nullptr;
uint32_t g_input_size = 0;
uint8_t* g_output_image = nullptr;
uint32_t g_output_length = 0;

const uint8_t* g_read_pos = nullptr;
const uint8_t* g_read_end = nullptr;
uint8_t* g_write_pos = nullptr;

int16_t g_format = 0;
uint16_t g_division = 0;

const uint8_t* g_track_pos[MAX_TRACKS] = {};
uint32_t g_track_length[MAX_TRACKS] = {};
const uint8_t* g_track_end[MAX_TRACKS] = {};
uint32_t g_track_time[MAX_TRACKS] = {};

uint8_t* g_length_field = nullptr;
uint32_t g_last_end_time = 0;

uint16_t g_every_status = 1;
uint16_t g_note_off_as_on = 0;

void reset_conversion_state()
{
    std::free(g_input_image);
    std::free(g_output_image);
    g_input_image = nullptr;
    g_input_size = 0;
    g_output_image = nullptr;
    g_output_length = 0;
    g_read_pos = nullptr;
    g_read_end = nullptr;
    g_write_pos = nullptr;
    g_format = 0;
    g_division = 0;
    for (int i = 0; i < MAX_TRACKS; ++i) {
        g_track_pos[i] = nullptr;
        g_track_length[i] = 0;
        g_track_end[i] = nullptr;
        g_track_time[i] = 0;
    }
    g_length_field = nullptr;
    g_last_end_time = 0;
    g_every_status = 1;
    g_note_off_as_on = 0;
}
