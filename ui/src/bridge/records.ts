// The records the page exchanges with the back end, in their wire form (snake_case keys).

export type JpegOptions = {
  progressive: boolean;
  chroma_subsampling: "4:2:0" | "4:2:2" | "4:4:4";
};

export type PngOptions = { compression: number };

export type WebpOptions = { lossless: boolean };

export type AvifOptions = { speed: number };

// One failed output as the back end reports it: the input path and the failure text.
export type ErrorEntry = { file: string; reason: string };
