-- SPDX-License-Identifier: GPL-3.0-or-later
-- One step of the Ardour session test, run by ardour7-lua or ardour8-lua on Ardour's Dummy
-- backend. The driver (ardour_session_test.py) runs each step in a process of its own and reads
-- what it prints: lines "tarvio <what> ...". Settings come from the environment:
--
--   TARVIO_STEP     window: a new session with a stereo track and Tarvio on it, saved; prints the
--                   ids of the track and the plug-in, after which Ardour names its window (for
--                   the editor's resize test, ardour_resize_test.py)
--                   record: a new session with a stereo track that records 1 s of the Dummy
--                   input, saved
--                   add: the take moved to start at 1 s, Tarvio added to the track; prints its
--                   controls, exports, saves
--                   set: sets the controls to TARVIO_VALUES, prints them, exports, saves
--                   reopen: prints the controls, exports, then plays a constant mix-0 automation
--                   curve and exports again
--                   preset: loads the factory preset TARVIO_PRESET through Ardour's preset
--                   mechanism (the one its preset menu uses), prints the controls, exports
--   TARVIO_SESSION  the session folder; TARVIO_EXPORT: the folder exports are written to
--   TARVIO_FORMAT   LV2 or VST3
--   TARVIO_VALUES   "id=value,..." in the units Ardour's controls use
--   TARVIO_PRESET   the name of a factory preset, as Ardour lists it

local step = os.getenv ("TARVIO_STEP")
local sessionFolder = os.getenv ("TARVIO_SESSION")
local exportFolder = os.getenv ("TARVIO_EXPORT")
local format = os.getenv ("TARVIO_FORMAT")
local sessionName = "tarvio"
local rate = 48000

-- The user export preset the driver writes: 32-bit float WAV at the session's rate.
local exportPreset = "6c1f3a52-6d0e-4d0b-9f39-1b8a7d6c2e10"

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

-- Lets the engine run a few cycles, so that values set from here reach the plug-in.
local function settle ()
	for _ = 1, 8 do
		ARDOUR.LuaAPI.wait_for_process_callback (1, 2000)
	end
end

-- Tarvio in the format asked for, first on the track; prints where Ardour loaded it from.
local function addTarvio (track)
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
	return proc
end

-- Waits up to 10 s for a condition to hold.
local function waitFor (what, condition)
	local started = ARDOUR.LuaAPI.monotonic_time ()
	while not condition () do
		if ARDOUR.LuaAPI.monotonic_time () - started > 10000000 then fail ("no " .. what .. " after 10 s") end
		ARDOUR.LuaAPI.usleep (10000)
	end
end

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
if not backend then fail ("no Dummy backend (hide-dummy-backend is not 0)") end
backend:set_device_name ("Uniform White Noise")
backend:set_sample_rate (rate)
backend:set_buffer_size (1024)

local function theTrack ()
	local route = Session:route_by_name ("signal")
	if route:isnil () then fail ("no track") end
	return route:to_track ()
end

local function theRegion (track)
	local region
	for r in track:playlist ():region_list ():iter () do
		region = r:to_audioregion ()
	end
	if region == nil or region:isnil () then fail ("no region on the track") end
	return region
end

local function thePlugin (track)
	local proc = track:nth_plugin (0)
	if proc:isnil () then fail ("no plug-in on the track") end
	return proc
end

-- The plug-in's five controls by parameter id: for the LV2 its properties, for the VST3 its
-- parameters. The JUCE wrapper's bypass parameter is not one of them.
local labels = { Tamano = "roomSize", Amortiguacion = "damping", Ancho = "width", Mix = "mix", ["Pre-delay"] = "predelay" }

local function controls (proc)
	local found = {}
	local automatable = proc:to_automatable ()
	for param in automatable:all_automatable_params ():iter () do
		local control = automatable:automation_control (param, false)
		if not control:isnil () then
			local id = labels[control:name ()] or string.match (control:name (), "urn:mavri:tarvio:(%a+)$")
			if id then found[id] = control end
		end
	end
	return found
end

local order = { "roomSize", "damping", "width", "mix", "predelay" }

local function printControls (proc, when)
	local found = controls (proc)
	for _, id in ipairs (order) do
		if found[id] == nil then fail ("no control for " .. id) end
		report ("control", when, id, string.format ("%.9g", found[id]:get_value ()))
	end
end

local function export (region, name)
	local e = Session:simple_export ()
	if not e:set_preset (exportPreset) then fail ("no export preset") end
	e:set_folder (exportFolder)
	e:set_range (0, region:position ():samples () + region:length ():samples ())
	if not e:check_outputs () then fail ("nothing to export") end
	if not e:run_export () then fail ("export failed") end
	-- The preset names the file after its label, always the same: keep each one apart.
	local from = ARDOUR.LuaAPI.build_filename (exportFolder, "export.wav")
	local to = ARDOUR.LuaAPI.build_filename (exportFolder, name .. ".wav")
	if not os.rename (from, to) then fail ("no exported file " .. from) end
	report ("export", name, to)
end

if step == "window" then
	if not create_session (sessionFolder, sessionName, rate) then fail ("cannot create the session") end
	local tracks = Session:new_audio_track (2, 2, nil, 1, "signal", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	local track = tracks:front ()
	local proc = addTarvio (track)
	report ("route", track:to_stateful ():id ():to_s ())
	report ("processor", proc:to_stateful ():id ():to_s ())
	Session:save_state ("", false, false, false, false, false)

elseif step == "record" then
	if not create_session (sessionFolder, sessionName, rate) then fail ("cannot create the session") end
	Session:cfg ():set_native_file_data_format (ARDOUR.SampleFormat.Float)
	Session:cfg ():set_native_file_header_format (ARDOUR.HeaderFormat.WAVE)

	local tracks = Session:new_audio_track (2, 2, nil, 1, "signal", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	local track = tracks:front ()
	track:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
	Session:maybe_enable_record (false)
	waitFor ("the track armed", function () return track:rec_enable_control ():get_value () > 0 end)
	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	waitFor ("recording", function () return Session:actively_recording () end)

	-- One second of input.
	waitFor ("a second recorded", function () return Session:transport_sample () >= rate end)
	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	waitFor ("the transport stopped", function () return not Session:transport_rolling () end)
	-- The take reaches the playlist once the butler has written it, after the stop.
	waitFor ("take on the track", function () return not track:playlist ():region_list ():empty () end)
	Session:disable_record (false, false)
	track:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)

	local region = theRegion (track)
	for i = 0, region:n_channels () - 1 do
		report ("take", i, region:source (i):to_filesource ():path ())
	end
	Session:save_state ("", false, false, false, false, false)

elseif step == "add" then
	if not load_session (sessionFolder, sessionName) then fail ("cannot load the session") end
	local track = theTrack ()
	local region = theRegion (track)

	-- The Dummy input through the track and Tarvio, with one second of silence first: Ardour
	-- fades a track in when playback starts, over silence here. No region fades.
	region:set_position (Temporal.timepos_t (rate))
	region:set_fade_in_active (false)
	region:set_fade_out_active (false)

	local proc = addTarvio (track)
	settle ()
	printControls (proc, "added")
	export (region, "defaults")
	Session:save_state ("", false, false, false, false, false)

elseif step == "set" then
	-- A new process: the reverberation of the last export must not sound into the next.
	if not load_session (sessionFolder, sessionName) then fail ("cannot load the session") end
	local track = theTrack ()
	local region = theRegion (track)
	local proc = thePlugin (track)
	local found = controls (proc)
	for assignment in string.gmatch (os.getenv ("TARVIO_VALUES"), "[^,]+") do
		local id, value = string.match (assignment, "(%a+)=(.+)")
		found[id]:set_value (tonumber (value), PBD.GroupControlDisposition.NoGroup)
	end
	settle ()
	printControls (proc, "set")
	export (region, "set")
	Session:save_state ("", false, false, false, false, false)

elseif step == "reopen" then
	if not load_session (sessionFolder, sessionName) then fail ("cannot load the session") end
	local track = theTrack ()
	local region = theRegion (track)
	local proc = thePlugin (track)
	settle ()
	printControls (proc, "reopened")
	export (region, "reopened")

	-- A constant curve at mix 0 over the whole range, played back: the input comes back.
	local mix = controls (proc).mix
	local list = mix:alist ()
	list:clear_list ()
	list:add (Temporal.timepos_t (0), 0, false, false)
	list:add (Temporal.timepos_t (2 * rate + region:length ():samples ()), 0, false, false)
	mix:set_automation_state (ARDOUR.AutoState.Play)
	settle ()
	export (region, "automated")
elseif step == "preset" then
	if not load_session (sessionFolder, sessionName) then fail ("cannot load the session") end
	local track = theTrack ()
	local region = theRegion (track)
	local plugin = thePlugin (track):to_insert ():plugin (0)
	local name = os.getenv ("TARVIO_PRESET")
	local record = plugin:preset_by_label (name)
	if record == nil then fail ("Ardour lists no preset " .. name) end
	-- What Ardour's preset menu calls. Should it never return, the driver's time limit ends this
	-- process.
	report ("loading", record.uri)
	io.stdout:flush ()
	if not plugin:load_preset (record) then fail ("Ardour could not load the preset " .. name) end
	report ("loaded", name)
	settle ()
	printControls (thePlugin (track), "preset")
	export (region, "preset")
else
	fail ("unknown step " .. tostring (step))
end

close_session ()
report ("done", step)
quit ()
