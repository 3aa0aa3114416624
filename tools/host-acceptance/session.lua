-- One Ardour process of the host acceptance run (tools/host-acceptance.sh),
-- driven by environment variables:
--   ACCEPT_MODE     "export": a new project, the signal bus and one export;
--                   "reload": load the project, check the plug-in, export
--                   when ACCEPT_WAV is set; "scan": list what Ardour found
--                   for the URI ACCEPT_URI
--   ACCEPT_FOLDER   the project's folder; ACCEPT_NAME its name
--   ACCEPT_PLUGIN   the plug-in's name as the scanner cached it
--   ACCEPT_TYPE     "LV2": the plug-in is the LV2 bundle's (default: the VST module)
--   ACCEPT_PROGRAM  value for the LV2 program control (optional)
--   ACCEPT_PARAM0   value for parameter 0 (optional)
--   ACCEPT_BYPASS   "1": the plug-in is deactivated (the signal passes)
--   ACCEPT_LOAD     preset to load once the insert exists (optional)
--   ACCEPT_SAVE     preset to save after the export or reload (optional)
--   ACCEPT_EXPORT   export preset id; ACCEPT_WAV the file the export is named
--   ACCEPT_RATE     the new project's sample rate (optional, 48000); the
--                   export is one second long
--   "kinds": a new project whose signal is an impulse, exported once per
--   way a host changes a playing instance (ACCEPT_WAV-<kind>.wav): as it
--   starts; after preset ACCEPT_CHUNK (a chunk) is loaded; after a MIDI
--   program change to location ACCEPT_SWITCH; after preset ACCEPT_CHUNK and
--   then preset ACCEPT_DAMAGED (a damaged chunk); after a deactivation and,
--   0.1 s later, an activation (suspend and resume); with ACCEPT_IMPORTED,
--   after a MIDI program change to that location (an imported response).
--   "imported": a new project whose signal is an impulse, exported once
--   (ACCEPT_WAV) after a MIDI program change to location ACCEPT_IMPORTED
--   "found": lists every plug-in Ardour found whose name is Zorvan's (its
--   type, name, id and path), for the installed package's check
--   Before each export after a MIDI program change it reports how many
--   changes the program change processor has sent.
--   Before each export the audio runs on
--   for ACCEPT_SETTLE seconds (default 2: the change heard, on a busy machine
--   too, and the last response gone).
-- Lines "accept: ..." report to the script; any failure ends in an error.

local function setting (name) local v = os.getenv (name); if v == "" then return nil end; return v end
-- Flushed at once: the log then shows how far a process got that Ardour
-- aborts (its heap-corruption aborts lose what stdout still buffered).
local function say (...) print ("accept:", ...); io.stdout:flush () end

local mode = setting ("ACCEPT_MODE")
local folder = setting ("ACCEPT_FOLDER")
local name = setting ("ACCEPT_NAME")
local bus_name = "signal"
local rate = tonumber (setting ("ACCEPT_RATE") or "48000")
local plugin_type = setting ("ACCEPT_TYPE") == "LV2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.LXVST

-- The LV2 program control: the eleventh control input (after the ten
-- host parameters).
local program_parameter = 10
local function set_program (proc, location)
	assert (ARDOUR.LuaAPI.set_processor_param (proc, program_parameter, location), "program not set")
	say ("program control", location)
end

-- Returns once the engine has run n more process cycles (the one under
-- way when called may be the first); fails after 60 s without them.
local function await_cycles (n)
	local seen = AudioEngine:processed_samples ()
	local waited = 0
	while n > 0 do
		assert (waited < 60000000, "the engine runs no process cycle")
		ARDOUR.LuaAPI.usleep (10000)
		waited = waited + 10000
		local now = AudioEngine:processed_samples ()
		if now ~= seen then
			seen = now
			n = n - 1
		end
	end
end

local function plugin_insert_at (route, n)
	local proc = route:nth_plugin (n)
	assert (not proc:isnil (), "no plug-in after the signal")
	local insert = proc:to_insert ()
	assert (not insert:isnil (), "the plug-in is not an insert (unknown plug-in)")
	local plugin = insert:plugin (0)
	assert (not plugin:isnil (), "the insert has no plug-in")
	return proc, insert, plugin
end

local function plugin_insert (route) return plugin_insert_at (route, 1) end

local function save_preset (plugin, label)
	local record = plugin:save_preset (label)
	assert (record.valid, "save_preset " .. label .. " failed")
	say ("saved preset", label, record.uri)
end

local function export_range (file_name)
	-- Ardour places the export by the session's output latency, which some
	-- sessions compute differently (256 instead of 272 samples here, at
	-- random): the script compares exports with it taken into account.
	say ("output latency", Session:worst_output_latency ())
	local export = Session:simple_export ()
	assert (export:set_preset (setting ("ACCEPT_EXPORT")), "unknown export preset")
	export:set_name (file_name)
	export:set_folder (folder)
	export:set_range (0, rate)
	assert (export:check_outputs (), "export: no outputs")
	assert (export:run_export (), "export failed")
	export = nil
	say ("exported", file_name)
end

-- A new project with one stereo bus whose first processor is the signal.
local function new_signal_bus ()
	assert (create_session (folder, name, rate), "create_session failed")
	local routes = Session:new_audio_route (2, 2, nil, 1, bus_name, ARDOUR.PresentationInfo.Flag.AudioBus,
	                                       ARDOUR.PresentationInfo.max_order)
	assert (routes:size () == 1, "no bus")
	local bus = routes:front ()
	local signal = ARDOUR.LuaAPI.new_luaproc (Session, "Acceptance Signal")
	assert (not signal:isnil (), "no signal processor")
	assert (bus:add_processor_by_index (signal, 0, nil, true) == 0, "signal not added")
	return bus, signal
end

-- A new project whose signal bus plays an impulse into the program change
-- processor (the bus's second processor), then into the plug-in
-- ACCEPT_PLUGIN (its third).
local function new_switched_impulse_bus ()
	local bus, signal = new_signal_bus ()
	assert (ARDOUR.LuaAPI.set_processor_param (signal, 0, 1), "impulse not set")
	local switcher = ARDOUR.LuaAPI.new_luaproc (Session, "Acceptance Program Change")
	assert (not switcher:isnil (), "no program change processor")
	assert (bus:add_processor_by_index (switcher, 1, nil, true) == 0, "program change not added")
	local effect = ARDOUR.LuaAPI.new_plugin (Session, setting ("ACCEPT_PLUGIN"), plugin_type, "")
	assert (not effect:isnil (), "plug-in " .. setting ("ACCEPT_PLUGIN") .. " unknown")
	assert (bus:add_processor_by_index (effect, 2, nil, true) == 0, "plug-in not added")
	return bus, switcher
end

-- The audio runs on for ACCEPT_SETTLE seconds before an export.
local function settled ()
	ARDOUR.LuaAPI.usleep (math.floor (tonumber (setting ("ACCEPT_SETTLE") or "2") * 1000000))
end

-- How many program changes the switcher has sent (its Sent output).
local function say_changes_sent (switcher)
	local value = ARDOUR.LuaAPI.get_plugin_insert_param (switcher:to_insert (), 1)
	say ("program changes sent", math.floor (value))
end

if mode == "export" then
	local bus, signal = new_signal_bus ()
	local effect = ARDOUR.LuaAPI.new_plugin (Session, setting ("ACCEPT_PLUGIN"), plugin_type, "")
	assert (not effect:isnil (), "plug-in " .. setting ("ACCEPT_PLUGIN") .. " unknown")
	assert (bus:add_processor_by_index (effect, 1, nil, true) == 0, "plug-in not added")
	local proc, insert, plugin = plugin_insert (bus)
	if setting ("ACCEPT_LOAD") then
		local record = plugin:preset_by_label (setting ("ACCEPT_LOAD"))
		assert (record and record.valid, "no preset " .. setting ("ACCEPT_LOAD"))
		assert (plugin:load_preset (record), "load_preset failed")
		say ("loaded preset", setting ("ACCEPT_LOAD"))
		-- The LV2 shell takes the control values it finds at its first run
		-- after a state as that state's own (a host sets them after the
		-- restore): a control moved later must be moved after that run.
		await_cycles (2)
	end
	if setting ("ACCEPT_PARAM0") then
		assert (ARDOUR.LuaAPI.set_processor_param (proc, 0, tonumber (setting ("ACCEPT_PARAM0"))), "parameter 0 not set")
	end
	if setting ("ACCEPT_PROGRAM") then
		set_program (proc, tonumber (setting ("ACCEPT_PROGRAM")))
		ARDOUR.LuaAPI.usleep (1000000) -- the load, heard before the export
	end
	if setting ("ACCEPT_BYPASS") == "1" then
		proc:deactivate ()
	end
	export_range (setting ("ACCEPT_WAV"))
	if setting ("ACCEPT_SAVE") then
		save_preset (plugin, setting ("ACCEPT_SAVE"))
	end
	Session:save_state ("", false, false, false, false, false)
	say ("saved project")
elseif mode == "kinds" then
	local bus, switcher = new_switched_impulse_bus ()
	local proc, insert, plugin = plugin_insert_at (bus, 2)
	local function load (label)
		local record = plugin:preset_by_label (label)
		assert (record and record.valid, "no preset " .. label)
		say ("preset", label, plugin:load_preset (record) and "loaded" or "refused")
	end
	local wav = setting ("ACCEPT_WAV")
	settled ()
	export_range (wav .. "-impulse")
	load (setting ("ACCEPT_CHUNK"))
	settled ()
	export_range (wav .. "-chunk")
	assert (ARDOUR.LuaAPI.set_processor_param (switcher, 0, tonumber (setting ("ACCEPT_SWITCH"))), "program not set")
	settled ()
	say_changes_sent (switcher)
	export_range (wav .. "-switch")
	load (setting ("ACCEPT_CHUNK"))
	settled ()
	load (setting ("ACCEPT_DAMAGED"))
	settled ()
	export_range (wav .. "-badchunk")
	proc:deactivate ()
	ARDOUR.LuaAPI.usleep (100000)
	proc:activate ()
	settled ()
	export_range (wav .. "-suspend")
	if setting ("ACCEPT_IMPORTED") then
		assert (ARDOUR.LuaAPI.set_processor_param (switcher, 0, tonumber (setting ("ACCEPT_IMPORTED"))), "program not set")
		settled ()
		say_changes_sent (switcher)
		export_range (wav .. "-imported")
	end
elseif mode == "imported" then
	local _, switcher = new_switched_impulse_bus ()
	assert (ARDOUR.LuaAPI.set_processor_param (switcher, 0, tonumber (setting ("ACCEPT_IMPORTED"))), "program not set")
	settled ()
	say_changes_sent (switcher)
	export_range (setting ("ACCEPT_WAV"))
elseif mode == "found" then
	assert (create_session (folder, name, rate), "create_session failed")
	for info in ARDOUR.LuaAPI.list_plugins ():iter () do
		if string.lower (info.name) == "zorvan" then
			say ("found", info.type == ARDOUR.PluginType.LV2 and "LV2" or info.type == ARDOUR.PluginType.LXVST and "LXVST" or tostring (info.type),
			     info.name, info.unique_id, info.path)
		end
	end
elseif mode == "scan" then
	-- What Ardour's plug-in manager found for the LV2 bundle's URI.
	assert (create_session (folder, name, rate), "create_session failed")
	local found = 0
	for info in ARDOUR.LuaAPI.list_plugins ():iter () do
		if info.unique_id == setting ("ACCEPT_URI") then
			found = found + 1
			say ("found", info.name, info.unique_id, info.category, info.creator)
		end
	end
	assert (found == 1, "the plug-in manager lists " .. found .. " plug-ins with that URI")
elseif mode == "reload" then
	assert (load_session (folder, name), "load_session failed")
	local bus = Session:route_by_name (bus_name)
	assert (not bus:isnil (), "no bus " .. bus_name)
	local proc, insert, plugin = plugin_insert (bus)
	assert (proc:active (), "the plug-in is not active")
	say ("reloaded", plugin:name (), "active")
	if setting ("ACCEPT_WAV") then
		export_range (setting ("ACCEPT_WAV"))
	end
	if setting ("ACCEPT_SAVE") then
		save_preset (plugin, setting ("ACCEPT_SAVE"))
	end
else
	error ("ACCEPT_MODE: expected export, kinds, imported, found, scan or reload")
end

collectgarbage ()
collectgarbage ()
close_session ()
say ("done")
