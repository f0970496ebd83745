// The back end's nine commands: the arguments each takes and the value it answers.
import type { ColorProfileReport, ConflictReport, ExpandResult, ResizeRequest, SystemInfo } from "./records";

type NoArgs = Record<string, never>;

export type Commands = {
  open_folder: { args: { path: string }; result: null };
  expand_paths: { args: { paths: string[] }; result: ExpandResult };
  // Answers when the job has ended.
  resize_images: { args: { req: ResizeRequest }; result: null };
  // True when a job was registered and is now asked to stop.
  cancel_resize: { args: NoArgs; result: boolean };
  get_system_info: { args: NoArgs; result: SystemInfo };
  set_menu_language: { args: { locale: string }; result: null };
  get_settings_path: { args: NoArgs; result: string };
  check_output_conflicts: { args: { req: ResizeRequest }; result: ConflictReport };
  inspect_color_profiles: { args: { files: string[] }; result: ColorProfileReport };
};

export type CommandName = keyof Commands;
export type CommandResult<K extends CommandName> = Commands[K]["result"];
// A command without arguments is called with none.
export type CommandArgs<K extends CommandName> = Commands[K]["args"] extends NoArgs ? [] : [args: Commands[K]["args"]];
