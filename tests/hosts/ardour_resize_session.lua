-- SPDX-License-Identifier: GPL-3.0-or-later
-- The session for the editor's resize test in Ardour's GUI (ardour_resize_test.py), made by
-- ardour7-lua (or ardour8-lua) on the Dummy backend: a stereo track "signal" with Tarvio on it in
-- the format asked for, saved. It prints "tarvio route <id>" and "tarvio processor <id>": Ardour
-- names the plug-in's window after both.
--
--   TARVIO_SESSION  the session folder (the session is named "tarvio")
--   TARVIO_FORMAT   LV2 or VST3

local sessionFolder = os.getenv ("TARVIO_SESSION")
local format = os.getenv ("TARVIO_FORMAT")

-- Each line is out at once: should the interpreter end abnormally, what it did is known.
local function report (...)
	print ("tarvio " .. table.concat ({ ... }, " "))
	io.stdout:flush ()
end

local function fail (text)
	report ("error", text)
	io.stdout:flush ()
	os.exit (1)
end

-- The device the GUI's engine state names too, so that Ardour sees no change of device on loading.
local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
if not backend then fail ("no Dummy backend (hide-dummy-backend is not 0)") end
backend:set_device_name ("Silence")
backend:set_sample_rate (48000)
backend:set_buffer_size (1024)

if not create_session (sessionFolder, "tarvio", 48000) then fail ("cannot create the session") end
local tracks = Session:new_audio_track (2, 2, nil, 1, "signal", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local track = tracks:front ()

local info
for candidate in ARDOUR.LuaAPI.list_plugins ():iter () do
	if candidate.name == "Tarvio" and ARDOUR.PluginType.name (candidate.type) == format then
		info = candidate
	end
end
if info == nil then fail ("Ardour found no " .. format .. " plug-in named Tarvio") end
local proc = ARDOUR.LuaAPI.new_plugin (Session, info.unique_id, info.type, "")
if proc:isnil () then fail ("Ardour could not load Tarvio's " .. format) end
track:add_processor_by_index (proc, 0, nil, true)

report ("plugin", info.path)
report ("route", track:to_stateful ():id ():to_s ())
report ("processor", proc:to_stateful ():id ():to_s ())
Session:save_state ("", false, false, false, false, false)
close_session ()
report ("done")
quit ()
