export interface PackOptions {
  /** The application folder: the main executable, its DLLs, its data. */
  appDir: string;
  /** The launcher to write. */
  output: string;
  /** Default: the main executable's CompanyName. */
  company?: string;
  /** Default: its ProductName. */
  product?: string;
  /** The application's version, e.g. "2.0.3.0". Default: its ProductVersion. */
  version?: string;
  /** An .ico, or a PNG of at most 256x256. */
  icon?: string;
  /** true: a console launcher; false: a windowed one; default: the main executable's kind. */
  console?: boolean;
  /** Further tavril-pack options, each element one argument, e.g. ["--main", "App.exe"]. */
  options?: readonly string[];
}

export interface PackResult {
  /** The launcher's absolute path. */
  output: string;
  stdout: string;
  /** The tool's notices, such as the names it took from the version information. */
  stderr: string;
}

export interface LauncherRecord {
  name: string;
  size: number;
  /** 8 hex digits. */
  crc32: string;
  crc32_matches: boolean;
  pe: "signed" | "unsigned" | null;
}

/** The document of `tavril-pack --list OUT.exe --json`. */
export interface LauncherListing {
  launcher: string;
  /** null for a launcher written before the build descriptor existed. */
  constants: {
    company: string;
    product: string;
    version: string;
    template: string;
    index_present: boolean;
    keep_versions: number | null;
  } | null;
  signatures_verified: boolean;
  records: LauncherRecord[];
  summary: {
    records: number;
    content_bytes: number;
    record_stream_bytes: number;
    frame_bytes: number;
    window_bytes: number;
    payload_bytes: number;
  };
}

/** The tool failed: message is its own message, status its exit status. */
export class TavrilPackError extends Error {
  status: number | null;
  signal: string | null;
  stdout: string;
  stderr: string;
  args: string[];
}

/** No tool for this platform, or its package was not installed. */
export class NoBinaryError extends Error {
  code: "TAVRIL_PACK_NO_BINARY";
}

export function pack(options: PackOptions): Promise<PackResult>;
export function list(launcher: string): Promise<LauncherListing>;
/** The absolute path of the tool that pack() and list() run. */
export function findBinary(): string;
/** The arguments pack() gives the tool. */
export function packArguments(options: PackOptions): string[];
